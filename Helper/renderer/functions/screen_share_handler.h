// ScreenShareHandler: the window functions with which a page asks the browser process for
// screen-share media (`getScreenshareMedia`), for the list of media sources
// (`enumerateScreenshareMedia`) and reports a selected medium (`screenshareMediaSelected`). An
// asking call keeps the page's success and failure callbacks with its context under a request
// identifier that travels with the request; the browser's reply brings the identifier back and the
// dispatcher hands the reply to HandleMediaReply or HandleEnumerationReply.
// Threading: renderer main thread only (page calls, replies, context release).
// Lifetime: counted; the renderer application owns one and page functions hold it too. Pending
// requests hold page values and go when answered, when their context is released
// (CleanupForContext) or with the handler; their callbacks are then never called.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "Platform/cef/CefV8.h"

namespace quolt {

class ScreenShareHandler final : public CefV8Handler {
 public:
  static constexpr std::array<const char*, 3> kFunctionNames = {"getScreenshareMedia", "enumerateScreenshareMedia",
                                                                "screenshareMediaSelected"};
  // The browser's replies.
  static constexpr const char* kMediaReplyMessage = "getScreenshareMedia_success";
  static constexpr const char* kEnumerationReplyMessage = "enumerateScreenshareMedia_success";

  struct PendingRequest {
    CefRefPtr<CefV8Context> context;
    CefRefPtr<CefV8Value> success;
    CefRefPtr<CefV8Value> failure;
  };

  // Sets the functions on `global` (the context must be entered).
  void InstallOn(CefRefPtr<CefV8Value> global);

  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // Hands the two replies to their handler below; true (consumed) for these names only.
  bool HandleBrowserMessage(const CefRefPtr<CefProcessMessage>& message);

  // "getScreenshareMedia_success": [0 bool succeeded, 1 int identifier, then the medium's four
  // strings and an optional fifth, or at 3 an optional error text]. Calls the request's success
  // or failure callback in its context.
  void HandleMediaReply(const CefRefPtr<CefListValue>& arguments);
  // "enumerateScreenshareMedia_success": [0 bool succeeded, 1 int identifier, then one dictionary
  // per source, or at 3 an optional error text]. Calls the success callback with an array of
  // source objects, or the failure callback with the error text.
  void HandleEnumerationReply(const CefRefPtr<CefListValue>& arguments);

  // Drops the pending requests of the released context and of contexts no longer valid.
  void CleanupForContext(CefRefPtr<CefV8Context> context);

  const std::map<std::int32_t, PendingRequest>& pendingRequests() const { return pending_requests_; }
  // Test access to the identifier counter: the next request gets the identifier after `last`.
  void SetLastRequestIdForTesting(std::int32_t last) { next_request_id_ = last; }

 private:
  // The identifier of a new request: one past the last, wrapping from the largest 32-bit value
  // back to 1 and skipping identifiers still pending.
  std::int32_t TakeRequestId();
  // Takes the request out of the table; a request without a usable context is dropped.
  std::optional<PendingRequest> TakeEnterable(std::int32_t identifier);

  std::map<std::int32_t, PendingRequest> pending_requests_;
  std::int32_t next_request_id_ = 0;
  IMPLEMENT_REFCOUNTING(ScreenShareHandler);
};

}  // namespace quolt
