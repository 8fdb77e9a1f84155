#include "Platform/cmio/socket/SocketConnection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/localsocket/ThrottledReport.h"
#include "Platform/runtime/Diagnostics.h"

namespace cmiosocket {

SocketConnection::SocketConnection(FileDescriptor fd, PeerCredentials peer)
    : fd_(std::move(fd)), peer_(peer), receive_(new std::uint8_t[kReadBatch * kReceiveSize]) {}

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
        if (outbox_.empty() && !droppable && descriptor < 0 && (!deferred_.empty() || (defer_ && defer_()))) {
            deferred_.push_back(std::move(bytes));
            return true;
        }
        if (outbox_.empty()) {
            const int result =
                deferred_.empty() ? sendNow(bytes, descriptor) : sendDeferredAnd(&bytes, descriptor);
            if (result == 1) return true;
            if (result < 0) {
                ended_ = true;
                ::shutdown(fd_.get(), SHUT_RDWR);
                return false;
            }
        }
        if (droppable) {
            // Deferred messages that could not leave wait in the outbox: the loop must watch for room.
            if (!outbox_.empty()) wake = wake_;
        } else if (outbox_.size() >= kMaxOutbox) {
            // The peer reads nothing: it is ended rather than let it hold memory without bound.
            ended_ = true;
            ::shutdown(fd_.get(), SHUT_RDWR);
            return false;
        } else {
            Pending pending{std::move(bytes), {}};
            if (descriptor >= 0) pending.descriptor = FileDescriptor(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
            outbox_.push_back(std::move(pending));
            wake = wake_;
        }
    }
    if (wake) wake();
    return !droppable;
}

bool SocketConnection::batchDeferred(const std::string* rider) {
    if (deferred_.size() + (rider ? 1 : 0) < 2) return false;
    std::size_t textSize = rider ? rider->size() : 0;
    for (const auto& each : deferred_) {
        if (!batchable(each, false)) return false;
        textSize += each.size();
    }
    try {
        beginBatch(batch_, textSize);
    } catch (const CameraWireError&) {
        return false;  // too large for one: they leave one by one
    }
    for (const auto& each : deferred_) batch_ += each;
    if (rider) batch_ += *rider;
    return true;
}

int SocketConnection::sendDeferredAnd(const std::string* bytes, int descriptor) {
    // The turn's messages leave as one batch where they can (one datagram wakes the peer once), `bytes` in it
    // when it may go in a batch, else after it.
    const std::string* rider = bytes && batchable(*bytes, descriptor >= 0) ? bytes : nullptr;
    const bool batched = batchDeferred(rider);
    const bool bytesInBatch = batched && rider;
    const std::size_t first = batched ? 1 : deferred_.size();
    const std::size_t count = first + (bytes && !bytesInBatch ? 1 : 0);
    sendParts_.resize(count);
    sendHeaders_.assign(count, mmsghdr{});
    auto& parts = sendParts_;
    auto& messages = sendHeaders_;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& each = batched ? (i == 0 ? batch_ : *bytes) : i < first ? deferred_[i] : *bytes;
        parts[i] = {const_cast<char*>(each.data()), each.size()};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (bytes && !bytesInBatch && descriptor >= 0) {
        msghdr& last = messages.back().msg_hdr;
        last.msg_control = control;
        last.msg_controllen = sizeof control;
        cmsghdr* entry = CMSG_FIRSTHDR(&last);
        entry->cmsg_level = SOL_SOCKET;
        entry->cmsg_type = SCM_RIGHTS;
        entry->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(entry), &descriptor, sizeof(int));
    }
    int sent;
    do {
        sent =
            ::sendmmsg(fd_.get(), messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
    // What did not leave of the deferred ones waits in the outbox, in order (a batch that did not leave, as
    // the messages it held).
    const std::size_t left = batched ? (done > 0 ? deferred_.size() : 0) : std::min(done, deferred_.size());
    for (std::size_t i = left; i < deferred_.size(); ++i) outbox_.push_back({std::move(deferred_[i]), {}});
    deferred_.clear();
    if (!bytes) return 1;
    return done == count ? 1 : 0;
}

void SocketConnection::writeDeferred() {
    std::lock_guard lock(mutex_);
    if (ended_ || deferred_.empty()) return;
    if (sendDeferredAnd(nullptr, -1) < 0 || outbox_.size() > kMaxOutbox) {
        ended_ = true;
        ::shutdown(fd_.get(), SHUT_RDWR);
    }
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

namespace {

// Connections a peer's malformed message ended, reported once an interval in the process, the rest counted:
// a peer opening connection after connection cannot flood the log. Never destroyed, as a loop's thread may
// report while the process ends.
platform::localsocket::ThrottledReport& endedReport() {
    static auto* report = new platform::localsocket::ThrottledReport;
    return *report;
}

// Room for the descriptors of one message: more than one belongs to none, and is refused.
constexpr std::size_t kControlSize = CMSG_SPACE(4 * sizeof(int));

}  // namespace

SocketConnection::Read SocketConnection::readOne() {
    iovec part{receive_.get(), kReceiveSize};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[kControlSize] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(fd_.get(), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::none;
    if (got <= 0) return Read::ended;
    return deliver(receive_.get(), static_cast<std::size_t>(got), header) ? Read::message : Read::ended;
}

SocketConnection::Read SocketConnection::readBatch() {
    iovec parts[kReadBatch];
    mmsghdr headers[kReadBatch] = {};
    alignas(cmsghdr) char control[kReadBatch][kControlSize] = {};
    for (std::size_t i = 0; i < kReadBatch; ++i) {
        parts[i] = {receive_.get() + i * kReceiveSize, kReceiveSize};
        headers[i].msg_hdr.msg_iov = &parts[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_control = control[i];
        headers[i].msg_hdr.msg_controllen = kControlSize;
    }
    int got;
    do {
        got = ::recvmmsg(fd_.get(), headers, kReadBatch, MSG_DONTWAIT | MSG_CMSG_CLOEXEC, nullptr);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::none;
    if (got <= 0) return Read::ended;
    const auto count = static_cast<std::size_t>(got);
    for (std::size_t i = 0; i < count; ++i) {
        // An empty message is the peer's end (the socket keeps reporting it); after it, nothing came. A
        // connection that a message's handler ended takes no more of them.
        const bool over = headers[i].msg_len == 0 || (i > 0 && endedNow());
        if (over || !deliver(receive_.get() + i * kReceiveSize, headers[i].msg_len, headers[i].msg_hdr)) {
            // What came after the refused message is dropped with it (its descriptors closed).
            for (std::size_t j = over ? i : i + 1; j < count; ++j) deliver(nullptr, 0, headers[j].msg_hdr);
            return Read::ended;
        }
    }
    return count == kReadBatch ? Read::message : Read::empty;
}

bool SocketConnection::endedNow() {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool SocketConnection::deliver(const std::uint8_t* bytes, std::size_t got, const msghdr& header) {
    std::vector<FileDescriptor> descriptors;
    for (cmsghdr* entry = CMSG_FIRSTHDR(&header); entry;
         entry = CMSG_NXTHDR(const_cast<msghdr*>(&header), entry)) {
        if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(entry) + i * sizeof(int), sizeof(int));
            descriptors.emplace_back(received);
        }
    }
    if (!bytes) return false;  // only its descriptors closed
    try {
        if (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) throw CameraWireError("message truncated");
        bool first = true;
        forEachMessage(bytes, got, [&](Message&& message) {
            // A connection that a batch's message ended takes no more of them.
            if (!first && endedNow()) return false;
            first = false;
            std::size_t expected = 0;
            if (carriesDescriptor(message.kind)) {
                const auto flag = message.at(*fieldCount(static_cast<std::uint8_t>(message.kind)) - 1);
                if (flag > 1) throw CameraWireError("descriptor flag is neither 0 nor 1");
                expected = flag;
            }
            if (descriptors.size() != expected) throw CameraWireError("descriptors do not match the message");
            FileDescriptor descriptor = expected ? std::move(descriptors.front()) : FileDescriptor{};
            if (onMessage) onMessage(std::move(message), std::move(descriptor));
            return true;
        });
    } catch (const CameraWireError& error) {
        endedReport().report("camera socket: connection of process " + std::to_string(peer_.pid) +
                             " ended: " + error.what());
        close();
        return false;
    }
    return true;
}

}  // namespace cmiosocket
