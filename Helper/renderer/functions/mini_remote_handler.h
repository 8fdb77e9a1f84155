// MiniRemoteHandler: the window functions of the mini remote (control messages, opened and closed
// reports, its saved state, speaker notes, minimum size, height and the broadcast-mode toggle).
// Each call is checked and becomes one message to the browser process; a refused call sends
// nothing and logs one line.
// Threading: renderer main thread only, inside page calls.
// Lifetime: counted and stateless; the renderer application owns one, page functions hold it too.
#pragma once

#include <array>

#include "Platform/cef/CefV8Call.h"

namespace quolt {

class MiniRemoteHandler final : public CefV8DirectHandler {
 public:
  // The functions this handler serves, in the order the renderer installs them.
  static constexpr std::array kFunctionNames = {
      "sendQuoltControlMessage",  "miniRemoteClosed", "miniRemoteOpen",
      "miniRemoteSaveState",      "getSpeakerNotes",  "setSpeakerNotes",
      "setMinimumMiniRemoteSize", "adjustHeight",     "notifyToggleBroadcastMode"};

  bool Call(CefV8Call& call) override;

 private:
  IMPLEMENT_REFCOUNTING(MiniRemoteHandler);
};

}  // namespace quolt
