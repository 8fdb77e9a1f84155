// The window functions the renderer application installs beside its own, grouped by the handler
// that serves them, and what the application's message dispatch and context release need of each
// group. The renderer application takes the groups when it is made (WindowFunctionGroups) and:
// - installs each group's functions in every privileged context, in its fixed table order; a group
//   left empty is skipped (its functions are missing);
// - hands the screen-share answers ("getScreenshareMedia_success",
//   "enumerateScreenshareMedia_success") to the pending requests of `screenShare`;
// - hands "ChildWindow.Ready", "ChildWindow.Failed" and "ChildWindow.TornOff" to `childWindows`;
// - makes the window-properties handler with `makeWindowProperties` from the first browser's
//   initial state, counts browsers there, offers it every browser message first and lets it attach
//   its functions to every privileged context;
// - tells screen share, child windows and window properties when a context is released.
// MakeWindowFunctionGroups (window_function_groups.cpp) gives the groups of the helper program.
//
// Threading: renderer main thread only, inside browser-layer callbacks.
// Lifetime: the groups are counted; the renderer application holds them for the process's life.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "Helper/common/browser_requests.h"
#include "Platform/cef/CefV8Call.h"

namespace quolt {

// One screen-share request sent to the browser process and not yet answered.
struct PendingMediaRequest {
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefV8Value> success;
  CefRefPtr<CefV8Value> failure;
};

// Serves "getScreenshareMedia", "enumerateScreenshareMedia" and "screenshareMediaSelected".
class ScreenShareFunctions : public CefV8DirectHandler {
 public:
  // The one that reports a selection; nothing answers it.
  static constexpr const char* kMediaSelectedFunctionName = "screenshareMediaSelected";
  // The functions installed for the group, in this order: the two asking ones are named by their requests.
  static constexpr std::array kFunctionNames = {browser_requests::getScreenshareMedia::kMessage,
                                                browser_requests::enumerateScreenshareMedia::kMessage,
                                                kMediaSelectedFunctionName};

  // A copy of the request pending under the identifier; none when there is no such request.
  virtual std::optional<PendingMediaRequest> FindPendingRequest(std::int32_t requestId) = 0;
  virtual void ErasePendingRequest(std::int32_t requestId) = 0;
  // Drops the requests of a released context and of contexts no longer valid.
  virtual void CleanupForContext(CefRefPtr<CefV8Context> context) = 0;
};

// Serves "openChildWindow" and follows the popups it asked for.
class ChildWindowFunctions : public CefV8DirectHandler {
 public:
  virtual void OnPopupReady(const CefString& popupId, const CefString& url, CefRefPtr<CefV8Context> context) = 0;
  virtual void RejectPending(const CefString& popupId, const CefString& error) = 0;
  virtual void OnTornOff(const CefString& popupId) = 0;
  virtual void CleanupForContext(CefRefPtr<CefV8Context> context) = 0;
};

// The window-properties handler, one per process, made from the first browser's initial state.
class WindowPropertiesFunctions : public virtual CefBaseRefCounted {
 public:
  virtual void IncrementBrowserRefCount(int browserId) = 0;
  virtual void DecrementBrowserRefCount(int browserId) = 0;
  // True when the message was consumed ("WindowProperties.StateUpdate" with a dictionary).
  virtual bool HandleProcessMessage(CefRefPtr<CefBrowser> browser,
                                    CefRefPtr<CefFrame> frame,
                                    CefProcessId source_process,
                                    CefRefPtr<CefProcessMessage> message) = 0;
  // Sets the window-property functions on a context's global object.
  virtual void AttachToValueFromDictionary(CefRefPtr<CefV8Value> global, CefRefPtr<CefV8Context> context) = 0;
  // Drops the property-change callbacks registered in a released context.
  virtual void RemoveCallbacksForContext(CefRefPtr<CefV8Context> context) = 0;
};

using MakeWindowProperties = std::function<CefRefPtr<WindowPropertiesFunctions>(CefRefPtr<CefDictionaryValue>)>;

struct WindowFunctionGroups {
  CefRefPtr<ScreenShareFunctions> screenShare;
  CefRefPtr<CefV8Handler> bridge;      // "quolt_initialized" ... "popFrame", "quolt_enterBroadcastMode"
  CefRefPtr<CefV8Handler> miniRemote;  // "sendQuoltControlMessage" ... "notifyToggleBroadcastMode"
  CefRefPtr<ChildWindowFunctions> childWindows;
  MakeWindowProperties makeWindowProperties;  // empty: no window-properties handler is made
};

// The groups of the helper program, made in the order screen share, bridge, mini remote, child
// windows.
WindowFunctionGroups MakeWindowFunctionGroups();

}  // namespace quolt
