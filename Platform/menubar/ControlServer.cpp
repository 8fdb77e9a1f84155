#include "Platform/menubar/ControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/menubar/ControlSocket.h"
#include "Platform/runtime/Diagnostics.h"
#include "Platform/xpc/XPCEndpoint.h"

namespace menubar {

using platform::PlatformError;

namespace {

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw PlatformError::posix(ENAMETOOLONG, path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// True when a live program answers on the socket at `path`.
bool someoneListens(const sockaddr_un& address) {
    platform::xpcendpoint::FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) return false;
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

ControlServer::ControlServer(std::string name, rt::Executor& main, Handler handler)
    : main_(main), handler_(std::make_shared<Handler>(std::move(handler))) {
    const auto path = control::socketPath(name);
    platform::createPrivateDirectories(path.parent_path());
    socketPath_ = path.string();
    const auto address = addressOf(socketPath_);
    if (someoneListens(address)) throw PlatformError::posix(EADDRINUSE, socketPath_);
    ::unlink(socketPath_.c_str());  // left by a program that ended

    platform::xpcendpoint::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) throw PlatformError::posix(errno, "socket");
    // The socket is made 0600 from its own mode (the process-wide umask stays as it is: other threads run).
    if (::fchmod(socket.get(), 0600) != 0) throw PlatformError::posix(errno, "socket");
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw PlatformError::posix(errno, socketPath_);
    ::chmod(socketPath_.c_str(), 0600);
    if (::listen(socket.get(), 8) != 0) throw PlatformError::posix(errno, socketPath_);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw PlatformError::posix(errno, "pipe");
    listenSocket_ = socket.release();
    thread_ = std::thread([this] { serve(); });
}

ControlServer::~ControlServer() {
    alive_->store(false);
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakePipe_[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
    ::unlink(socketPath_.c_str());
    ::close(listenSocket_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

void ControlServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listenSocket_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        platform::xpcendpoint::FileDescriptor connection(
            ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) continue;
        serveConnection(connection.get());
    }
}

void ControlServer::serveConnection(int connection) {
    try {
        if (platform::xpcendpoint::peerCredentials(connection).uid != ::getuid()) {
            rt::reportDiagnostic("menu-bar control: refused a peer of another user");
            return;
        }
    } catch (const std::exception&) {
        return;
    }
    timeval limit{2, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const auto request = control::readFrame(connection, control::kMaxRequestBytes);
    if (!request) {
        control::writeFrame(connection, "error: the request was unreadable or longer than 4096 bytes");
        return;
    }
    auto promise = std::make_shared<std::promise<std::string>>();
    auto reply = promise->get_future();
    main_.post([promise, handler = handler_, alive = alive_, text = *request] {
        if (!alive->load()) return;  // the server is gone: the promise breaks and nobody is answered
        try {
            promise->set_value((*handler)(text));
        } catch (const std::exception& error) {
            promise->set_value(std::string("error: ") + error.what());
        }
    });
    std::string answer;
    if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        answer = "error: the program did not answer in time";
    } else {
        try {
            answer = reply.get();
        } catch (const std::exception&) {
            answer = "error: the program is ending";
        }
    }
    if (answer.size() > control::kMaxReplyBytes) answer = "error: the reply is too long";
    control::writeFrame(connection, answer);
}

}  // namespace menubar
