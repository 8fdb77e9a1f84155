#include "Platform/foundation/notifications/NotifyCourier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/system/SystemWaits.h"
#include "Platform/localsocket/SocketAddress.h"

namespace platform {
namespace {

enum class Sent { done, full, gone, failed };

// One datagram without waiting: to `address`, or on a connected socket when it is null.
Sent sendDatagram(int socket, const sockaddr_un* address, std::string_view name) {
    for (;;) {
        const ssize_t sent =
            ::sendto(socket, name.data(), name.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(address), address ? sizeof *address : 0);
        if (sent >= 0) return Sent::done;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Sent::full;
        if (errno == ECONNREFUSED || errno == ENOENT) return Sent::gone;
        return Sent::failed;
    }
}

}  // namespace

bool isObserverSocketName(std::string_view fileName) {
    constexpr std::string_view kSuffix = ".sock";
    if (!fileName.ends_with(kSuffix)) return false;
    fileName.remove_suffix(kSuffix.size());
    const auto dash = fileName.find('-');
    if (dash == 0 || dash == std::string_view::npos || fileName.size() - dash - 1 != 8) return false;
    const auto all = [](std::string_view text, int (*test)(int)) {
        return std::all_of(text.begin(), text.end(),
                           [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
    };
    return all(fileName.substr(0, dash), ::isdigit) && all(fileName.substr(dash + 1), ::isxdigit);
}

NotifyCourier::NotifyCourier() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

NotifyCourier::~NotifyCourier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
}

bool NotifyCourier::post(std::string_view name, const std::vector<std::filesystem::path>& receivers) {
    std::lock_guard lock(mutex_);
    // A sending socket of this post's own: datagrams a stuck receiver still holds count against the socket
    // that sent them, and would otherwise leave no room to send to the others.
    localsocket::FileDescriptor sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sender) {
        failedLog_.report(std::string("[notify] could not post: ") + std::strerror(errno));
        return false;
    }
    bool everyOne = true;
    for (const auto& receiver : receivers) {
        struct stat info {};
        const auto address = localsocket::socketAddressIfFits(receiver.string());
        if (::lstat(receiver.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid() ||
            !address) {
            continue;
        }
        if (held_.contains(receiver)) {
            everyOne = hold(receiver, name) && everyOne;  // behind the posts it still has to take
            continue;
        }
        switch (sendDatagram(sender.get(), &*address, name)) {
            case Sent::done:
                break;
            case Sent::full:
                everyOne = startHolding(receiver, name) && everyOne;
                break;
            case Sent::gone:
                gone(receiver);
                break;
            case Sent::failed:
                failed(receiver);
                everyOne = false;
                break;
        }
    }
    return everyOne;
}

bool NotifyCourier::hold(const std::filesystem::path& receiver, std::string_view name) {
    Held& held = held_.at(receiver);
    if (held.bytes + name.size() > kMaxHeldBytes) {
        skippedLog_.report("[notify] skipped " + receiver.string() + ": its queue is full");
        return false;
    }
    held.names.emplace_back(name);
    held.bytes += name.size();
    return true;
}

bool NotifyCourier::startHolding(const std::filesystem::path& receiver, std::string_view name) {
    if (held_.size() >= kMaxHeldReceivers) {
        skippedLog_.report("[notify] skipped " + receiver.string() + ": its queue is full");
        return false;
    }
    const auto address = localsocket::socketAddressIfFits(receiver.string());
    localsocket::FileDescriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket || !address ||
        ::connect(socket.get(), localsocket::asSockaddr(*address), sizeof *address) != 0) {
        if (errno == ECONNREFUSED || errno == ENOENT) {
            gone(receiver);
            return true;
        }
        failed(receiver);
        return false;
    }
    Held& held = held_[receiver];
    held.socket = std::move(socket);
    held.progress = Clock::now();
    hold(receiver, name);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake();
    return true;
}

void NotifyCourier::handOver(const std::filesystem::path& receiver, Held& held) {
    while (!held.names.empty()) {
        switch (sendDatagram(held.socket.get(), nullptr, held.names.front())) {
            case Sent::done:
                held.bytes -= held.names.front().size();
                held.names.pop_front();
                held.progress = Clock::now();
                continue;
            case Sent::full:
                return;
            case Sent::gone:
                gone(receiver);
                break;
            case Sent::failed:
                failed(receiver);
                break;
        }
        held.names.clear();
        held.bytes = 0;
        return;
    }
}

void NotifyCourier::failed(const std::filesystem::path& receiver) {
    failedLog_.report("[notify] could not deliver a notification to " + receiver.string() + ": " +
                      std::strerror(errno));
}

void NotifyCourier::gone(const std::filesystem::path& receiver) {
    // Nobody listens there: an observer socket left by a process that ended is removed; anything else is
    // not ours to remove.
    if (isObserverSocketName(receiver.filename().string())) ::unlink(receiver.c_str());
}

void NotifyCourier::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

void NotifyCourier::run() {
    std::vector<pollfd> fds;
    std::vector<std::filesystem::path> receivers;
    for (;;) {
        std::optional<Clock::time_point> giveUp;
        fds.assign({{wake_.get(), POLLIN, 0}});
        receivers.clear();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            for (const auto& [receiver, held] : held_) {
                fds.push_back({held.socket.get(), POLLOUT, 0});
                receivers.push_back(receiver);
                const auto limit = held.progress + kStallLimit;
                if (!giveUp || limit < *giveUp) giveUp = limit;
            }
        }
        ::poll(fds.data(), fds.size(), giveUp ? pollTimeoutUntil(*giveUp) : kPollWithoutLimit);
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] const auto read = ::read(wake_.get(), &count, sizeof count);
        }
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        for (std::size_t index = 0; index < receivers.size(); ++index) {
            const auto found = held_.find(receivers[index]);
            if (fds[index + 1].revents != 0 && found != held_.end()) handOver(found->first, found->second);
        }
        const auto now = Clock::now();
        for (auto it = held_.begin(); it != held_.end();) {
            if (!it->second.names.empty() && now - it->second.progress >= kStallLimit) {
                skippedLog_.report("[notify] skipped " + it->first.string() + ": it took nothing for " +
                                   std::to_string(kStallLimit.count()) + " s (" +
                                   std::to_string(it->second.names.size()) + " posts dropped)");
                it->second.names.clear();
            }
            it = it->second.names.empty() ? held_.erase(it) : std::next(it);
        }
    }
}

}  // namespace platform
