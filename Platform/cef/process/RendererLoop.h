// The renderer process of the browser layer: serves one browser channel until the browser closes it.
// Browsers and frames are made and destroyed as the browser's records say, every new document gets
// a script context (the handler is told, then the browser hears ContextReady), page scripts run,
// process messages travel both ways and focus changes are reported to the handler. A malformed
// record is refused with a log line and the loop goes on. When the browser side closes, every
// browser is destroyed (contexts released, handler told) and the loop returns 0; a channel that
// fails otherwise returns 1.
// Threading: runs on the calling thread, which becomes the renderer thread of the script layer.
// Lifetime: every browser, frame and context it made is gone when it returns.
#pragma once

#include <chrono>

#include "Platform/cef/CefRenderProcessHandler.h"
#include "Platform/cef/process/Channel.h"

namespace cef_process {

// Each send to the browser waits at most `sendTimeout` for it to read; once one has timed out, later
// sends do not wait at all until one goes through again, so a browser that stops reading costs the
// renderer thread one time-out, not one per message. A send that fails is logged.
int RunRendererLoop(int fd,
                    CefRefPtr<CefRenderProcessHandler> handler,
                    std::chrono::milliseconds sendTimeout = kDefaultSendTimeout);

}  // namespace cef_process
