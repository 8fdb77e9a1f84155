// ControlServer: listens on the menu bar's control socket (ControlSocket.h) through the local socket server
// and hands each request to its handler on the main executor, then writes the handler's reply. A peer is
// served only when it runs as the same user (the writer of its request); its request must be whole within
// the listener's first-message wait (kFirstMessageWait) of connecting, so silent and trickling peers are
// dropped, and when the server is full the oldest silent peer makes room. Peers are served side by side: a
// slow one never holds another off. A frame over the limit is answered with an error; a truncated one is
// closed unanswered. Threading: construction and destruction on the main thread; the handler runs on `main`,
// never after the server's destruction began. Replies are written on the runtime's pool, never on `main`.
// Lifetime: owned by the program. Destruction stops the server and removes the socket it made (never one
// another program made there since); a handler job still queued on `main` then answers nobody.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "Platform/localsocket/LocalSocketServer.h"
#include "Platform/localsocket/OwnedSocketName.h"
#include "Platform/runtime/Executor.h"

namespace menubar {

class ControlServer {
  public:
    using Handler = std::function<std::string(const std::string& request)>;

    // Creates the folder and the socket and starts serving. Throws platform::PlatformError when the name
    // is bad, another live program serves the name (POSIX EADDRINUSE), or the socket cannot be made.
    ControlServer(std::string name, rt::Executor& main, Handler handler);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    const std::string& socketPath() const { return socketPath_; }

    struct Shared;

  private:
    std::string socketPath_;
    platform::localsocket::OwnedSocketName name_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<platform::localsocket::LocalSocketServer> server_;
};

}  // namespace menubar
