#include "Platform/foundation/notifications/DarwinNotifyCenter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/UUID.h"
#include "Platform/foundation/notifications/NotifyCourier.h"
#include "Platform/foundation/system/SystemWaits.h"
#include "Platform/localsocket/SocketAddress.h"
#include "Platform/runtime/Diagnostics.h"

namespace platform {
namespace {

constexpr char kSocketSuffix[] = ".sock";

std::filesystem::path notifyFolder() {
    return runtimeFolder() / "notify";
}

// Makes the folder (0700) and checks that it is ours and closed to others, as a shared /tmp might not be.
void preparePrivateFolder(const std::filesystem::path& folder) {
    createPrivateDirectories(folder);
    for (const auto& checked : {folder.parent_path(), folder}) {
        struct stat info {};
        if (::lstat(checked.c_str(), &info) != 0) throw PlatformError::posix(errno, checked.string());
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
            throw PlatformError::posix(EPERM, checked.string() + " is not a private folder of this user");
        }
    }
}

bool validName(std::string_view name) {
    return !name.empty() && name.size() <= DarwinNotifyCenter::kMaxNameLength &&
           name.find('\0') == std::string_view::npos;
}

struct Observer {
    Observer(std::string name, rt::Executor& executor, DarwinNotifyCenter::Handler handler)
        : name(std::move(name)), executor(executor), handler(std::move(handler)) {}
    const std::string name;
    rt::Executor& executor;
    const DarwinNotifyCenter::Handler handler;
    std::recursive_mutex calling;  // held while the handler runs, so cancel() waits for a call in progress
    bool active = true;            // under `calling`
};

// The bound socket of this process and the thread that reads it.
class Listener {
  public:
    using Deliver = std::function<void(const std::string& name)>;

    explicit Listener(Deliver deliver) : deliver_(std::move(deliver)) {
        const auto folder = notifyFolder();
        preparePrivateFolder(folder);
        const std::string base = std::to_string(::getpid()) + "-" + UUID::random().uuidString().substr(0, 8);
        path_ = folder / (base + kSocketSuffix);
        const auto temporary = folder / (base + ".binding");
        const sockaddr_un address = localsocket::socketAddress(temporary.string());
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw PlatformError::posix(errno, "socket");
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        // Bound under a name posters ignore, made 0600, then given its name: never reachable by others.
        if (::bind(fd_, localsocket::asSockaddr(address), sizeof address) != 0 ||
            ::chmod(temporary.c_str(), 0600) != 0 || ::rename(temporary.c_str(), path_.c_str()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            ::close(fd_);
            throw PlatformError::posix(error, path_.string());
        }
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { run(); });
    }

    ~Listener() {
        ::unlink(path_.c_str());
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
        ::close(fd_);
        ::close(wakeFd_);
    }

  private:
    void run() {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) return;
            if (fds[0].revents & POLLIN) receive();
        }
    }

    void receive() {
        char buffer[DarwinNotifyCenter::kMaxNameLength + 1];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec vector{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t length = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (length < 0) return;
        const ucred* sender = nullptr;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
                sender = reinterpret_cast<const ucred*>(CMSG_DATA(header));
            }
        }
        if (sender == nullptr || sender->uid != ::getuid()) {
            foreignLog_.report("[notify] dropped a notification from another user");
            return;
        }
        const std::string_view name(buffer, static_cast<std::size_t>(length));
        if ((message.msg_flags & MSG_TRUNC) || !validName(name)) {
            malformedLog_.report("[notify] dropped a malformed notification of " + std::to_string(length) +
                                 " bytes");
            return;
        }
        deliver_(std::string(name));
    }

    Deliver deliver_;
    // One line per kind per interval, whatever a peer sends (used on the receiving thread only).
    localsocket::ThrottledReport foreignLog_{NotifyCourier::kReportInterval};
    localsocket::ThrottledReport malformedLog_{NotifyCourier::kReportInterval};
    std::filesystem::path path_;
    int fd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace

struct DarwinNotifyCenter::State {
    std::mutex mutex;  // guards observers and listener
    std::vector<std::shared_ptr<Observer>> observers;
    std::unique_ptr<Listener> listener;
    NotifyCourier courier;  // one post at a time, so the posts of one thread keep their order

    void deliver(const std::string& name) {
        std::vector<std::shared_ptr<Observer>> matching;
        {
            std::lock_guard lock(mutex);
            for (const auto& observer : observers) {
                if (observer->name == name) matching.push_back(observer);
            }
        }
        for (const auto& observer : matching) {
            observer->executor.post([observer, name] {
                std::lock_guard calling(observer->calling);
                if (observer->active) observer->handler(name);
            });
        }
    }
};

DarwinNotifyCenter::DarwinNotifyCenter() : state_(std::make_shared<State>()) {}

DarwinNotifyCenter& DarwinNotifyCenter::shared() {
    static DarwinNotifyCenter* center = new DarwinNotifyCenter();  // lives as long as the process
    return *center;
}

std::string DarwinNotifyCenter::folder() {
    return notifyFolder().string();
}

Cancellable DarwinNotifyCenter::addObserver(std::string name, rt::Executor& executor, Handler handler) {
    auto observer = std::make_shared<Observer>(std::move(name), executor, std::move(handler));
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->listener) {
            State* state = state_.get();  // the shared centre outlives its listener
            state_->listener =
                std::make_unique<Listener>([state](const std::string& posted) { state->deliver(posted); });
        }
        state_->observers.push_back(observer);
    }
    std::weak_ptr<State> weakState = state_;
    return Cancellable([weakState, observer] {
        {
            std::lock_guard calling(observer->calling);  // a handler may cancel its own observation
            observer->active = false;
        }
        auto state = weakState.lock();
        if (!state) return;
        std::unique_ptr<Listener> closing;
        {
            std::lock_guard lock(state->mutex);
            std::erase(state->observers, observer);
            if (state->observers.empty()) closing = std::move(state->listener);
        }
    });
}

bool DarwinNotifyCenter::postNotification(std::string_view name) {
    if (!validName(name)) {
        rt::reportDiagnostic("[notify] refused to post a notification name of " +
                             std::to_string(name.size()) + " bytes");
        return false;
    }
    const auto folder = notifyFolder();
    std::error_code error;
    std::vector<std::filesystem::path> sockets;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == kSocketSuffix) sockets.push_back(entry.path());
    }
    return state_->courier.post(name, sockets);
}

}  // namespace platform
