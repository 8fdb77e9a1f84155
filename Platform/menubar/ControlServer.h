// ControlServer: listens on the menu bar's control socket (ControlSocket.h) and hands each request to its
// handler on the main executor, then writes the handler's reply. A peer is served only when it runs as the
// same user (SO_PEERCRED); a frame over the limit, a silent peer (2 s) or a handler that does not answer
// within 10 s ends that exchange with no effect on the next one. Connections are served one at a time.
// Threading: construction and destruction on the main thread; the handler runs on `main`, never after the
// server's destruction began.
// Lifetime: owned by the program. Destruction stops the thread, removes the socket and waits for an
// exchange in progress (a handler job still queued on `main` answers nobody; `main` must outlive the
// server or run its queue for the server to end promptly).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Platform/runtime/Executor.h"

namespace menubar {

class ControlServer {
  public:
    using Handler = std::function<std::string(const std::string& request)>;

    // Creates the folder and the socket and starts serving. Throws platform::PlatformError when the name
    // is bad, another live program serves the name, or the socket cannot be made.
    ControlServer(std::string name, rt::Executor& main, Handler handler);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    const std::string& socketPath() const { return socketPath_; }

  private:
    void serve();
    void serveConnection(int connection);

    std::string socketPath_;
    rt::Executor& main_;
    std::shared_ptr<Handler> handler_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    int listenSocket_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace menubar
