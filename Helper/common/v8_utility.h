// Free helpers of the page interface over script values: sending a message through the current
// context's frame, reading call arguments and object properties with fallbacks, attaching native
// functions to objects, and logging the exception a page function left behind.
// None of them throws or converts between kinds (a string "5" is not an int).
// Threading: renderer main thread only, while a script call or an entered context is in progress.
#pragma once

#include <cstdint>
#include <optional>

#include "Platform/cef/CefV8.h"
#include "Platform/cef/CefV8Call.h"

namespace quolt {

// Sends to the browser process through the frame of the current script context. False, with an
// error line, when the message is null or invalid, when no context is current or when its frame is
// gone.
[[nodiscard]] bool SendProcessMessageToCurrentV8ContextBrowser(CefRefPtr<CefProcessMessage> message);

// Sends to the browser process through `frame`, outside any script call. False, with one error
// line naming the message, when the frame is absent or did not send it.
bool SendProcessMessageThroughFrame(const CefRefPtr<CefFrame>& frame, CefRefPtr<CefProcessMessage> message);

// The frame's current context when it exists and is valid; none otherwise (and without a frame).
CefRefPtr<CefV8Context> ValidV8ContextOfFrame(const CefRefPtr<CefFrame>& frame);

// Makes a function served by `handler` and sets it on `object` under `name`.
bool AddFunctionToObject(CefRefPtr<CefV8Value> object, const CefString& name, CefRefPtr<CefV8Handler> handler);

// Logs and clears the exception a function kept from its last call; false when it kept none.
bool LogException(CefRefPtr<CefV8Value> value);

// Argument readers, over a handler's counted list or a direct call's arguments alike: a missing
// argument (index past the end or a null entry) or one of another kind gives the fallback.
std::optional<bool> GetBoolArgumentAtIndex(const CefV8ValueList& arguments, std::size_t index);
std::optional<bool> GetBoolArgumentAtIndex(const CefV8Call& call, std::size_t index);
std::optional<std::int32_t> GetIntArgumentAtIndex(const CefV8ValueList& arguments, std::size_t index);
std::optional<std::int32_t> GetIntArgumentAtIndex(const CefV8Call& call, std::size_t index);
// Any finite number, rounded half away from zero, when the result fits 32 bits.
std::optional<std::int32_t> GetRoundedIntArgumentAtIndex(const CefV8ValueList& arguments, std::size_t index);
std::optional<std::int32_t> GetRoundedIntArgumentAtIndex(const CefV8Call& call, std::size_t index);
std::optional<CefString> GetStringArgumentAtIndex(const CefV8ValueList& arguments, std::size_t index);
std::optional<CefString> GetStringArgumentAtIndex(const CefV8Call& call, std::size_t index);
// A function argument as a counted handle, which the caller may keep beyond the call.
CefRefPtr<CefV8Value> GetFunctionArgumentAtIndex(const CefV8ValueList& arguments, std::size_t index);
CefRefPtr<CefV8Value> GetFunctionArgumentAtIndex(const CefV8Call& call, std::size_t index);
bool GetBoolArgumentAtIndexOr(const CefV8ValueList& arguments, std::size_t index, bool fallback);
bool GetBoolArgumentAtIndexOr(const CefV8Call& call, std::size_t index, bool fallback);
CefString GetStringArgumentAtIndexOr(const CefV8ValueList& arguments, std::size_t index, const CefString& fallback);
CefString GetStringArgumentAtIndexOr(const CefV8Call& call, std::size_t index, const CefString& fallback);
// The argument as a counted handle, for object operations or to keep it; null when missing.
CefRefPtr<CefV8Value> GetValueArgumentAtIndex(const CefV8Call& call, std::size_t index);

// Property readers over an object the caller has checked; a missing property gives the fallback.
std::int32_t GetIntFromV8(CefRefPtr<CefV8Value> object, const CefString& name, std::int32_t fallback);
bool GetBoolFromV8(CefRefPtr<CefV8Value> object, const CefString& name, bool fallback);
CefString GetStringFromV8(CefRefPtr<CefV8Value> object, const CefString& name, const CefString& fallback);
// A finite number; NaN and the infinities count as missing.
double GetDoubleFromV8(CefRefPtr<CefV8Value> object, const CefString& name, double fallback);
// Present and neither undefined nor null.
bool HasExplicitV8Value(CefRefPtr<CefV8Value> object, const CefString& name);

}  // namespace quolt
