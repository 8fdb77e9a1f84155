// ReceiverSocket: where a running handler receives its scheme's URLs, and the opener's end of it. A
// receiver listens on <runtime folder>/workspace/<scheme>.sock (folder 0700, socket 0600; UrlReceiver.h);
// an opener connects, checks that the receiver runs as the same user, and hands the URL over in the two
// steps of HandOver.h, so it is taken exactly once.
// Threading: plain functions, any thread. handToReceiver waits for the hand-over (at most
// handover::kReadyWithin for the receiver's answer, a second offer after a connection dropped unheard
// included, and handover::kTakenWithin more for its confirmation).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::workspace {

std::filesystem::path socketPath(std::string_view scheme);

// The receiving process, or 0 when no receiver took the URL (none listens, it runs as another user, or it
// withdrew the offer).
pid_t handToReceiver(std::string_view scheme, const std::string& url);

}  // namespace platform::workspace
