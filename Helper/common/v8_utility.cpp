#include "Helper/common/v8_utility.h"

#include <cmath>

#include "Helper/common/log_text.h"
#include "Helper/common/process_message_handler.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

bool CefProcessMessageHandler::SendProcessMessageToBrowserProcess(CefRefPtr<CefProcessMessage> message) const {
  return SendProcessMessageToCurrentV8ContextBrowser(std::move(message));
}

bool SendProcessMessageToCurrentV8ContextBrowser(CefRefPtr<CefProcessMessage> message) {
  if (!message || !message->IsValid()) {
    LOG(ERROR) << "Dropped process message: the message is null or invalid.";
    return false;
  }
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context) {
    LOG(ERROR) << "Dropped process message '" << name << "': no current V8 context.";
    return false;
  }
  CefRefPtr<CefFrame> frame = context->GetFrame();
  if (!frame || !frame->IsValid()) {
    LOG(ERROR) << "Dropped process message '" << name << "': V8 context has no valid frame.";
    return false;
  }
  return frame->SendProcessMessage(PID_BROWSER, message);  // a failed send is logged by the frame
}

bool SendProcessMessageThroughFrame(const CefRefPtr<CefFrame>& frame, CefRefPtr<CefProcessMessage> message) {
  if (frame && message && frame->SendProcessMessage(PID_BROWSER, message))
    return true;
  LOG(ERROR) << "Dropped process message '" << (message ? message->GetName().ToString() : std::string())
             << "': the frame did not send it.";
  return false;
}

CefRefPtr<CefV8Context> ValidV8ContextOfFrame(const CefRefPtr<CefFrame>& frame) {
  CefRefPtr<CefV8Context> context = frame ? frame->GetV8Context() : nullptr;
  return context && context->IsValid() ? context : nullptr;
}

bool AddFunctionToObject(CefRefPtr<CefV8Value> object, const CefString& name, CefRefPtr<CefV8Handler> handler) {
  if (!object)
    return false;
  CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction(name, handler);
  if (!function)
    return false;
  return object->SetValue(name, function, V8_PROPERTY_ATTRIBUTE_NONE);
}

bool LogException(CefRefPtr<CefV8Value> value) {
  if (!value || !value->IsFunction() || !value->HasException())
    return false;
  CefRefPtr<CefV8Exception> exception = value->GetException();
  if (!exception)
    return false;
  // Page text is escaped: it can neither end the entry early nor pass itself off as another line.
  LOG(ERROR) << "Exception: " << EscapeForLog(exception->GetMessage().ToString())
             << "\n  Script: " << EscapeForLog(exception->GetScriptResourceName().ToString()) << "\n  Line "
             << exception->GetLineNumber() << ": " << EscapeForLog(exception->GetSourceLine().ToString())
             << "\n  Column: " << exception->GetStartColumn() << "-" << exception->GetEndColumn();
  value->ClearException();
  return true;
}

namespace {

// The argument at the index, or null when missing.
CefRefPtr<CefV8Value> ArgumentAt(const CefV8ValueList& arguments, std::size_t index) {
  return index < arguments.size() ? arguments[index] : nullptr;
}
std::optional<CefV8ValueView> ArgumentAt(const CefV8Call& call, std::size_t index) {
  if (index >= call.argumentCount())
    return std::nullopt;
  return call.argument(index);
}

// A read argument as a counted handle.
CefRefPtr<CefV8Value> Counted(const CefRefPtr<CefV8Value>& value) {
  return value;
}
CefRefPtr<CefV8Value> Counted(const std::optional<CefV8ValueView>& value) {
  return value->Handle();
}

// The property's value, or null when missing.
CefRefPtr<CefV8Value> PropertyOf(const CefRefPtr<CefV8Value>& object, const CefString& name) {
  if (!object || !object->HasValue(name))
    return nullptr;
  return object->GetValue(name);
}

// The readers, one each for both kinds of argument source.
template <class Arguments>
std::optional<bool> BoolArgument(const Arguments& arguments, std::size_t index) {
  auto value = ArgumentAt(arguments, index);
  if (!value || !value->IsBool())
    return std::nullopt;
  return value->GetBoolValue();
}

std::optional<std::int32_t> IntArgument(const CefV8ValueList& arguments, std::size_t index) {
  auto value = ArgumentAt(arguments, index);
  if (!value || !value->IsInt())
    return std::nullopt;
  return value->GetIntValue();
}
std::optional<std::int32_t> IntArgument(const CefV8Call& call, std::size_t index) {
  return call.intArgument(index);
}

template <class Arguments>
std::optional<std::int32_t> RoundedIntArgument(const Arguments& arguments, std::size_t index) {
  auto value = ArgumentAt(arguments, index);
  if (!value || !value->IsDouble())
    return std::nullopt;
  const double number = value->GetDoubleValue();
  if (!std::isfinite(number))
    return std::nullopt;
  const double rounded = std::round(number);
  if (rounded < -2147483648.0 || rounded > 2147483647.0)
    return std::nullopt;
  return static_cast<std::int32_t>(rounded);
}

template <class Arguments>
std::optional<CefString> StringArgument(const Arguments& arguments, std::size_t index) {
  auto value = ArgumentAt(arguments, index);
  if (!value || !value->IsString())
    return std::nullopt;
  return value->GetStringValue();
}

template <class Arguments>
CefRefPtr<CefV8Value> FunctionArgument(const Arguments& arguments, std::size_t index) {
  auto value = ArgumentAt(arguments, index);
  return value && value->IsFunction() ? Counted(value) : nullptr;
}

}  // namespace

#define V8_UTILITY_ARGUMENT_READERS(Arguments)                                                                     \
  std::optional<bool> GetBoolArgumentAtIndex(const Arguments& arguments, std::size_t index) {                      \
    return BoolArgument(arguments, index);                                                                         \
  }                                                                                                                \
  std::optional<std::int32_t> GetIntArgumentAtIndex(const Arguments& arguments, std::size_t index) {               \
    return IntArgument(arguments, index);                                                                          \
  }                                                                                                                \
  std::optional<std::int32_t> GetRoundedIntArgumentAtIndex(const Arguments& arguments, std::size_t index) {        \
    return RoundedIntArgument(arguments, index);                                                                   \
  }                                                                                                                \
  std::optional<CefString> GetStringArgumentAtIndex(const Arguments& arguments, std::size_t index) {               \
    return StringArgument(arguments, index);                                                                       \
  }                                                                                                                \
  CefRefPtr<CefV8Value> GetFunctionArgumentAtIndex(const Arguments& arguments, std::size_t index) {                \
    return FunctionArgument(arguments, index);                                                                     \
  }                                                                                                                \
  bool GetBoolArgumentAtIndexOr(const Arguments& arguments, std::size_t index, bool fallback) {                    \
    return BoolArgument(arguments, index).value_or(fallback);                                                      \
  }                                                                                                                \
  CefString GetStringArgumentAtIndexOr(const Arguments& arguments, std::size_t index, const CefString& fallback) { \
    auto value = StringArgument(arguments, index);                                                                 \
    return value ? *value : fallback;                                                                              \
  }

V8_UTILITY_ARGUMENT_READERS(CefV8ValueList)
V8_UTILITY_ARGUMENT_READERS(CefV8Call)

#undef V8_UTILITY_ARGUMENT_READERS

CefRefPtr<CefV8Value> GetValueArgumentAtIndex(const CefV8Call& call, std::size_t index) {
  auto value = ArgumentAt(call, index);
  return value ? Counted(value) : nullptr;
}

std::int32_t GetIntFromV8(CefRefPtr<CefV8Value> object, const CefString& name, std::int32_t fallback) {
  auto value = PropertyOf(object, name);
  return value && value->IsInt() ? value->GetIntValue() : fallback;
}

bool GetBoolFromV8(CefRefPtr<CefV8Value> object, const CefString& name, bool fallback) {
  auto value = PropertyOf(object, name);
  return value && value->IsBool() ? value->GetBoolValue() : fallback;
}

CefString GetStringFromV8(CefRefPtr<CefV8Value> object, const CefString& name, const CefString& fallback) {
  auto value = PropertyOf(object, name);
  return value && value->IsString() ? value->GetStringValue() : fallback;
}

double GetDoubleFromV8(CefRefPtr<CefV8Value> object, const CefString& name, double fallback) {
  auto value = PropertyOf(object, name);
  if (!value)
    return fallback;
  if (value->IsDouble()) {
    const double number = value->GetDoubleValue();
    return std::isfinite(number) ? number : fallback;
  }
  if (value->IsInt())
    return value->GetIntValue();
  if (value->IsUInt())
    return value->GetUIntValue();
  return fallback;
}

bool HasExplicitV8Value(CefRefPtr<CefV8Value> object, const CefString& name) {
  auto value = PropertyOf(object, name);
  return value && !value->IsUndefined() && !value->IsNull();
}

}  // namespace quolt
