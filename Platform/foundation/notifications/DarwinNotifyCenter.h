// DarwinNotifyCenter: the platform's notify centre that crosses processes. A notification is a bare name;
// posting it reaches every observer of that name in every process of the same user, this one included, each
// on the executor it chose (the main queue, as a rule).
//
// Transport: each process that observes anything binds one Unix datagram socket in the folder
// <runtime folder>/notify (0700; the socket 0600, named <pid>-<random>.sock). Posting sends the name
// as one datagram to every socket there; a datagram socket keeps order and blocks the sender while the
// receiver's queue is full, so an observer registered before a post starts receives it, and the posts of one
// thread reach it in posting order. A socket nobody listens on any more (its process died) is removed by the
// next poster. The receiving side accepts only datagrams whose sender runs as the same user (kernel
// credentials) and whose name is 1 to kMaxNameLength bytes without a NUL; others are dropped and reported
// through rt diagnostics.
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
    // NUL is refused: reported through rt diagnostics, nothing sent. Returns whether it was sent to every
    // observer socket found.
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
