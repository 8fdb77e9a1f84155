// Workspace: the stand-in for the platform workspace's URL opening (NSWorkspace.open). A URL (UrlRules.h)
// goes to the handler registered for its scheme:
//  - a running handler receives it on its scheme's socket (ReceiverSocket.h, UrlReceiver.h), where it is
//    handed over in two steps (HandOver.h: offer, ready, commit, taken), so it is taken exactly once. Both
//    ends check that the other runs as the same user.
//  - otherwise, or when the receiver did not answer the offer in time (the offer is then withdrawn and
//    never taken), the handler's registered executable (HandlerRegistry.h) is started with the URL as its
//    one argument (HandlerLaunch.h).
// Every open, handled or not, is appended to the journal (OpenJournal.h).
// This header gathers the workspace's whole interface; each part lives in its own header.
//
// Threading: every function may be called from any thread. open() waits for the hand-over (at most
// handover::kReadyWithin for the receiver's answer, handover::kTakenWithin more for its confirmation), so a
// program's main thread hands it to another executor.
#pragma once

#include <string_view>

#include "Platform/foundation/url/Url.h"
#include "Platform/workspace/HandlerRegistry.h"
#include "Platform/workspace/OpenJournal.h"
#include "Platform/workspace/ReceiverSocket.h"
#include "Platform/workspace/UrlReceiver.h"
#include "Platform/workspace/UrlRules.h"

namespace platform::workspace {

// Opens `url`: true when it was handed to a running handler or a handler process was started.
bool open(std::string_view url);
inline bool open(const Url& url) {
    return open(url.absoluteString());
}

}  // namespace platform::workspace
