// ChildWindowHandler: `openChildWindow`, with which a page asks the browser process for a child
// window (a popup or a modal dialog, optionally anchored and able to be torn off). The handler
// checks the URL scheme, names the request, sends the options in "ChildWindow.Prepare" and returns
// a promise. The browser answers "ChildWindow.Ready" (the handler opens the window with the page's
// own window.open and resolves the promise with it), "ChildWindow.Failed" (rejected) or later
// "ChildWindow.TornOff" (a "tornoff" event is dispatched on the opened window). Every rejection
// also tells the browser process to give the request up ("ChildWindow.Cancel").
// Threading: renderer main thread only (page calls, browser messages, context release).
// Lifetime: counted; the renderer application owns one per process, page functions hold it too.
// Pending requests and tear-off windows hold page values; releasing their opener context drops
// them (pending ones are cancelled with the browser, their promises never settle), and so does the
// handler's destruction.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Helper/common/pending_requests.h"
#include "Helper/renderer/window_function_groups.h"

namespace quolt {

class ChildWindowHandler final : public ChildWindowFunctions {
 public:
  static constexpr const char* OpenChildWindowFunctionName = "openChildWindow";
  static constexpr const char* kCancelMessage = "ChildWindow.Cancel";

  struct PendingPopup {
    CefRefPtr<CefV8Context> context;
    CefRefPtr<CefV8Value> promise;
    bool tearOff = false;
    std::string backgroundColor;
  };
  struct OpenedPopup {
    CefRefPtr<CefV8Context> context;
    CefRefPtr<CefV8Value> window;
  };

  bool Call(CefV8Call& call) override;

  // "ChildWindow.Ready" received in `context` (the receiving frame's valid context).
  void OnPopupReady(const CefString& identifier, const CefString& url, CefRefPtr<CefV8Context> context) override;
  // Rejects the pending request with `error` and cancels it with the browser process.
  void RejectPending(const CefString& identifier, const CefString& error) override;
  // "ChildWindow.TornOff": dispatches "tornoff" on the opened window, once.
  void OnTornOff(const CefString& identifier) override;
  // Cancels the requests of a released context and forgets its tear-off windows.
  void CleanupForContext(CefRefPtr<CefV8Context> context) override;

  const std::map<std::string, PendingPopup>& pendingPopups() const { return pending_popups_.entries(); }
  const std::map<std::string, OpenedPopup>& openedPopups() const { return opened_popups_; }

 private:
  // "child_window_" and the next number. The count is 64 bits wide: it never wraps within a
  // process, so no name of a pending request or of an opened window comes back.
  std::string TakeIdentifier();

  PendingRequests<std::string, PendingPopup> pending_popups_;
  std::map<std::string, OpenedPopup> opened_popups_;
  std::uint64_t last_id_ = 0;
  IMPLEMENT_REFCOUNTING(ChildWindowHandler);
};

}  // namespace quolt
