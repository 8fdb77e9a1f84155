#include "Platform/cmio/socket/SocketConnection.h"

#include <pthread.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/runtime/Diagnostics.h"

namespace cmiosocket {

SocketConnection::SocketConnection(FileDescriptor fd, PeerCredentials peer)
    : fd_(std::move(fd)), peer_(peer), receive_(new std::uint8_t[kReceiveSize]) {}

int SocketConnection::sendNow(const std::string& bytes, int descriptor) {
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (descriptor >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* entry = CMSG_FIRSTHDR(&header);
        entry->cmsg_level = SOL_SOCKET;
        entry->cmsg_type = SCM_RIGHTS;
        entry->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(entry), &descriptor, sizeof(int));
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(fd_.get(), &header, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) return 1;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool SocketConnection::send(const Message& message, int descriptor, bool droppable) {
    std::string bytes;
    try {
        bytes = encode(message);
    } catch (const CameraWireError& error) {
        rt::reportDiagnostic(std::string("camera socket: not sent: ") + error.what());
        return false;
    }
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        if (outbox_.empty()) {
            const int result = sendNow(bytes, descriptor);
            if (result == 1) return true;
            if (result < 0) {
                ended_ = true;
                ::shutdown(fd_.get(), SHUT_RDWR);
                return false;
            }
        }
        if (droppable) return false;
        if (outbox_.size() >= kMaxOutbox) {
            // The peer reads nothing: it is ended rather than let it hold memory without bound.
            ended_ = true;
            ::shutdown(fd_.get(), SHUT_RDWR);
            return false;
        }
        Pending pending{std::move(bytes), {}};
        if (descriptor >= 0) pending.descriptor = FileDescriptor(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
        outbox_.push_back(std::move(pending));
        wake = wake_;
    }
    if (wake) wake();
    return true;
}

void SocketConnection::close() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
}

bool SocketConnection::wantsWrite() {
    std::lock_guard lock(mutex_);
    return !outbox_.empty();
}

bool SocketConnection::flush() {
    std::lock_guard lock(mutex_);
    while (!outbox_.empty()) {
        const int result = sendNow(outbox_.front().bytes, outbox_.front().descriptor.get());
        if (result == 0) return true;
        if (result < 0) return false;
        outbox_.pop_front();
    }
    return true;
}

bool SocketConnection::readAvailable() {
    for (;;) {
        iovec part{receive_.get(), kReceiveSize};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd_.get(), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (got <= 0) return false;
        std::vector<FileDescriptor> descriptors;
        for (cmsghdr* entry = CMSG_FIRSTHDR(&header); entry; entry = CMSG_NXTHDR(&header, entry)) {
            if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(entry) + i * sizeof(int), sizeof(int));
                descriptors.emplace_back(received);
            }
        }
        try {
            if (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) throw CameraWireError("message truncated");
            Message message = decode(receive_.get(), static_cast<std::size_t>(got));
            std::size_t expected = 0;
            if (carriesDescriptor(message.kind)) {
                const auto flag = message.at(*fieldCount(static_cast<std::uint8_t>(message.kind)) - 1);
                if (flag > 1) throw CameraWireError("descriptor flag is neither 0 nor 1");
                expected = flag;
            }
            if (descriptors.size() != expected) throw CameraWireError("descriptors do not match the message");
            FileDescriptor descriptor = expected ? std::move(descriptors.front()) : FileDescriptor{};
            if (onMessage) onMessage(std::move(message), std::move(descriptor));
        } catch (const CameraWireError& error) {
            rt::reportDiagnostic("camera socket: connection of process " + std::to_string(peer_.pid) +
                                 " ended: " + error.what());
            close();
            return false;
        }
    }
}

SocketLoop::SocketLoop(std::string name)
    : name_(std::move(name)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { run(); }) {}

SocketLoop::~SocketLoop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
}

void SocketLoop::end(std::unique_ptr<SocketLoop> loop) {
    if (!loop) return;
    if (!loop->onLoopThread()) return loop.reset();
    {
        std::lock_guard lock(loop->mutex_);
        loop->stopping_ = true;
    }
    std::thread([loop = std::move(loop)]() mutable { loop.reset(); }).detach();
}

void SocketLoop::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

void SocketLoop::addListener(int fd, std::function<void()> onReadable) {
    {
        std::lock_guard lock(mutex_);
        listeners_.emplace_back(fd, std::move(onReadable));
    }
    wake();
}

void SocketLoop::add(const std::shared_ptr<SocketConnection>& connection) {
    connection->setWake([this] { wake(); });
    {
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
    }
    wake();
}

void SocketLoop::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake();
}

void SocketLoop::run() {
    // Named (at most 15 characters) so a look at the process's threads tells which one it is.
    ::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
    std::vector<pollfd> polled;
    for (;;) {
        std::vector<std::pair<int, std::function<void()>>> listeners;
        std::vector<std::shared_ptr<SocketConnection>> connections;
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            listeners = listeners_;
            connections = connections_;
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
        jobs.clear();
        polled.clear();
        polled.push_back({wakeFd_.get(), POLLIN, 0});
        for (const auto& listener : listeners) polled.push_back({listener.first, POLLIN, 0});
        for (const auto& connection : connections) {
            const short events = static_cast<short>(POLLIN | (connection->wantsWrite() ? POLLOUT : 0));
            polled.push_back({connection->descriptor(), events, 0});
        }
        if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) break;
        if (polled[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wakeFd_.get(), &count, sizeof count);
        }
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            if (polled[1 + i].revents) listeners[i].second();
        }
        for (std::size_t i = 0; i < connections.size(); ++i) {
            const auto revents = polled[1 + listeners.size() + i].revents;
            if (!revents) continue;
            auto& connection = connections[i];
            bool alive = true;
            if (revents & POLLOUT) alive = connection->flush();
            if (alive && (revents & (POLLIN | POLLHUP | POLLERR))) alive = connection->readAvailable();
            if (alive && (revents & (POLLHUP | POLLERR)) && !(revents & POLLIN)) alive = false;
            if (alive) continue;
            connection->close();
            {
                std::lock_guard lock(mutex_);
                std::erase(connections_, connection);
            }
            if (connection->onClosed) connection->onClosed();
        }
    }
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) connection->close();
    connections_.clear();
}

}  // namespace cmiosocket
