// UrlReceiver: the receiving end of a scheme's socket (ReceiverSocket.h): receives the URLs opened for one
// scheme while this process runs, in place of starting its executable. It serves its openers side by side
// on the local socket server: an opener must run as the same user, its offer and its commit must both come
// within the listeners' first-message wait, openers that have not committed make room for newcomers when
// the receiver is full (so offers left uncommitted never lock real ones out), and an opener that ends
// before its commit withdrew its offer (nothing is taken).
// Threading: the handler is called on the server's thread, one URL at a time; it must be quick.
// Lifetime: listens from construction to destruction; the destructor returns once the server's thread has
// ended, and no handler call starts after it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::workspace {

class UrlReceiver {
  public:
    using Handler = std::function<void(std::string url)>;

    // Binds the scheme's socket. Throws PlatformError (POSIX EADDRINUSE when another live receiver holds the
    // scheme, EINVAL for a bad scheme, or the socket's error).
    UrlReceiver(std::string_view scheme, Handler handler);
    ~UrlReceiver();
    UrlReceiver(const UrlReceiver&) = delete;
    UrlReceiver& operator=(const UrlReceiver&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::workspace
