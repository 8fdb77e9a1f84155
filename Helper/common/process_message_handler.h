// CefProcessMessageHandler: the interface through which browser process messages are offered to
// the page interface's objects, and their road for sending messages to the browser process.
// Threading: renderer main thread only, inside browser-layer callbacks.
#pragma once

#include "Platform/cef/CefBrowser.h"

namespace quolt {

class CefProcessMessageHandler {
 public:
  // True when the message was consumed; nobody after this handler sees it then.
  virtual bool HandleProcessMessage(CefRefPtr<CefBrowser> browser,
                                    CefRefPtr<CefFrame> frame,
                                    CefProcessId source_process,
                                    CefRefPtr<CefProcessMessage> message) = 0;

  // Sends through the frame of the current script context. False when the message did not leave
  // (SendProcessMessageToCurrentV8ContextBrowser logs why).
  bool SendProcessMessageToBrowserProcess(CefRefPtr<CefProcessMessage> message) const;

 protected:
  ~CefProcessMessageHandler() = default;
};

}  // namespace quolt
