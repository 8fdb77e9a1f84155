// ScreenShareHandler: the window functions with which a page asks the browser process for
// screen-share media (`getScreenshareMedia`), for the list of media sources
// (`enumerateScreenshareMedia`) and reports a selected medium (`screenshareMediaSelected`). An
// asking call keeps the page's success and failure callbacks with its context under a request
// identifier that travels with the request (a PendingRequests table); the browser's reply brings
// the identifier back and the renderer's dispatch takes the request out (FindPendingRequest,
// ErasePendingRequest) to answer it.
// Threading: renderer main thread only (page calls, replies, context release).
// Lifetime: counted; the renderer application owns one and page functions hold it too. Pending
// requests hold page values and go when answered, when their context is released
// (CleanupForContext) or with the handler; their callbacks are then never called.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "Helper/common/pending_requests.h"
#include "Helper/renderer/window_function_groups.h"

namespace quolt {

class ScreenShareHandler final : public ScreenShareFunctions {
 public:
  bool Call(CefV8Call& call) override;

  // ScreenShareFunctions.
  std::optional<PendingMediaRequest> FindPendingRequest(std::int32_t requestId) override;
  void ErasePendingRequest(std::int32_t requestId) override;
  // Drops the pending requests of the released context and of contexts no longer valid.
  void CleanupForContext(CefRefPtr<CefV8Context> context) override;

  const std::map<std::int32_t, PendingMediaRequest>& pendingRequests() const { return pending_requests_.entries(); }
  // Test access to the identifier counter: the next request gets the identifier after `last`.
  void SetLastRequestIdForTesting(std::int32_t last) { next_request_id_ = last; }

 private:
  PendingRequests<std::int32_t, PendingMediaRequest> pending_requests_;
  // The last identifier given out. A new request gets the next one, wrapping from the largest
  // 32-bit value back to 1 and skipping identifiers still pending.
  std::int32_t next_request_id_ = 0;
  IMPLEMENT_REFCOUNTING(ScreenShareHandler);
};

}  // namespace quolt
