// DarwinNotifyCenter: the platform's notify centre that crosses processes. A notification is a bare name;
// posting it reaches every observer of that name in every process of the same user, this one included, each
// on the executor it chose (the main queue, as a rule).
//
// Transport: each process that observes anything binds one Unix datagram socket in the folder
// <runtime folder>/notify (0700; the socket 0600, named <pid>-<8 hex digits>.sock). Posting sends the name
// as one datagram to every socket there and never waits on a receiver (NotifyCourier.h): every receiver
// with room gets the post at once; one whose queue is full gets it, in posting order, as soon as it makes
// room, unless it takes nothing for NotifyCourier::kStallLimit (its held posts are then dropped and
// reported). So an observer registered before a post starts receives it, and the posts of one thread reach it
// in posting order, as long as it keeps reading. A socket nobody listens on any more (its process died) is
// skipped, and removed by the poster when it has an observer socket's name; other files are left alone. The
// receiving side accepts only datagrams whose sender runs as the same user (kernel credentials) and whose
// name is 1 to kMaxNameLength bytes without a NUL; others are dropped and reported through rt diagnostics, at
// most one line per kind per NotifyCourier::kReportInterval with the count held back.
//
// Threading: every member may be called from any thread. Handlers run on their executor, one post at a time.
// Lifetime: an observation lasts as long as its Cancellable; no handler call starts after cancel() returns.
// The socket and its receiving thread exist while at least one observation does; with the last one they are
// closed and the socket file removed, so posts after that are not seen here. The shared centre is never
// destroyed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/foundation/publisher/Cancellable.h"
#include "Platform/runtime/Executor.h"

namespace platform {

class DarwinNotifyCenter {
  public:
    using Handler = std::function<void(const std::string& name)>;
    static constexpr std::size_t kMaxNameLength = 1024;

    static DarwinNotifyCenter& shared();

    // Posts `name` to every observer of the user. A name that is empty, longer than kMaxNameLength or holds a
    // NUL is refused: reported through rt diagnostics, nothing sent. Returns whether it was sent (or held for
    // a receiver whose queue was full) to every observer socket found; false when one was skipped.
    bool postNotification(std::string_view name);

    // Observes `name`; `handler` runs on `executor`, which must outlive the token. Throws PlatformError when
    // the notify folder or the socket cannot be made.
    [[nodiscard]] Cancellable addObserver(std::string name, rt::Executor& executor, Handler handler);

    // The folder of the observer sockets.
    static std::string folder();

    struct State;

  private:
    DarwinNotifyCenter();
    std::shared_ptr<State> state_;
};

}  // namespace platform
