#include "Platform/sysext/SimulatedExtensionService.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/foundation/PlatformPaths.h"
#include "Platform/sysext/FakeExtensionService.h"

namespace platform::sysext {

SimulatedExtensionService::SimulatedExtensionService(ExtensionStore store, CarriedCopy carried)
    : store_(std::move(store)), carried_(std::move(carried)) {
    platform::createPrivateDirectories(store_.folder());
    lastSeen_ = store_.readAll();
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ < 0) throw PlatformError::posix(errno, "inotify_init1");
    if (::inotify_add_watch(inotify_, store_.folder().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) <
            0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(inotify_);
        throw PlatformError::posix(error, "watching " + store_.folder().string());
    }
    watcher_ = std::thread([this] { watch(); });
}

SimulatedExtensionService::~SimulatedExtensionService() {
    const char stop = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe_[1], &stop, 1);
    watcher_.join();
    ::close(inotify_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void SimulatedExtensionService::watch() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        bool changed = false;
        while (::read(inotify_, buffer, sizeof buffer) > 0) changed = true;
        if (changed) storeChanged();
    }
}

void SimulatedExtensionService::storeChanged() {
    auto now = store_.readAll();
    std::vector<std::pair<ExtensionProperties, int>> notices;  // 0 enable, 1 disable, 2 inactive
    std::vector<std::shared_ptr<Request>> completed;
    std::vector<std::shared_ptr<Request>> declined;
    {
        std::lock_guard lock(mutex_);
        // A copy that no longer awaits approval and was not enabled (disabled, uninstalling or removed):
        // the user declined, and the activations that waited for it end.
        for (const auto& [identifier, copy] : lastSeen_) {
            if (!copy.isAwaitingUserApproval) continue;
            const auto found = now.find(identifier);
            if (found != now.end() && (found->second.isAwaitingUserApproval || found->second.isEnabled))
                continue;
            auto waiting = awaitingApproval_.extract(identifier);
            if (!waiting.empty())
                declined.insert(declined.end(), waiting.mapped().begin(), waiting.mapped().end());
        }
        for (const auto& [identifier, copy] : now) {
            const auto before = lastSeen_.find(identifier);
            const bool wasEnabled = before != lastSeen_.end() && before->second.isEnabled;
            if (copy.isEnabled && !wasEnabled) {
                notices.emplace_back(copy, 0);
                auto waiting = awaitingApproval_.extract(identifier);
                if (!waiting.empty()) completed = std::move(waiting.mapped());
            } else if (!copy.isEnabled && !copy.isUninstalling && wasEnabled) {
                notices.emplace_back(copy, 1);
            } else if (copy.isUninstalling && before != lastSeen_.end() && !before->second.isUninstalling) {
                notices.emplace_back(copy, 2);
            }
        }
        for (const auto& [identifier, copy] : lastSeen_) {
            if (!now.contains(identifier)) notices.emplace_back(copy, 2);
        }
        lastSeen_ = std::move(now);
    }
    const auto observers = observers_.live();
    for (const auto& request : completed) FakeExtensionService::finish(request, RequestResult::completed);
    for (const auto& request : declined)
        FakeExtensionService::fail(request, systemExtensionError(kRequestCanceled));
    for (const auto& [copy, kind] : notices) {
        for (const auto& observer : observers) {
            if (kind == 0) observer->willEnable(copy);
            if (kind == 1) observer->willDisable(copy);
            if (kind == 2) observer->willBecomeInactive(copy);
        }
    }
}

void SimulatedExtensionService::submit(std::shared_ptr<Request> request) {
    try {
        switch (request->kind()) {
            case RequestKind::properties: {
                auto copy = store_.read(request->identifier());
                FakeExtensionService::foundProperties(
                    request, copy ? std::vector{std::move(*copy)} : std::vector<ExtensionProperties>{});
                return;
            }
            case RequestKind::deactivation: {
                const auto before = store_.change(request->identifier(), [](auto& copy) {
                    if (!copy) return;
                    copy->isEnabled = copy->isAwaitingUserApproval = false;
                    copy->isUninstalling = true;
                });
                if (!before) throw systemExtensionError(kExtensionNotFound);
                FakeExtensionService::finish(request, RequestResult::completed);
                return;
            }
            case RequestKind::activation:
                activate(request);
                return;
        }
    } catch (const PlatformError& error) {
        FakeExtensionService::fail(request, error);
    }
}

void SimulatedExtensionService::activate(const std::shared_ptr<Request>& request) {
    const std::string& identifier = request->identifier();
    auto offered = carried_ ? carried_(identifier) : std::nullopt;
    if (!offered) throw systemExtensionError(kExtensionNotFound);
    // One locked update decides between replacing an enabled copy and waiting for approval; a waiting
    // request is registered before the copy that awaits approval can be seen, so no approval is missed.
    bool waiting = false;
    std::optional<ExtensionProperties> installed;
    try {
        installed = store_.change(identifier, [&](std::optional<ExtensionProperties>& copy) {
            const bool replacing = copy && copy->isEnabled;
            copy = offered;
            copy->isEnabled = replacing;
            copy->isAwaitingUserApproval = !replacing;
            copy->isUninstalling = false;
            if (replacing || waiting) return;
            std::lock_guard lock(mutex_);
            awaitingApproval_[identifier].push_back(request);
            waiting = true;
        });
    } catch (const PlatformError&) {
        if (waiting) {
            std::lock_guard lock(mutex_);
            std::erase(awaitingApproval_[identifier], request);
        }
        throw;
    }
    if (installed && installed->isEnabled) {
        // An update: the delegate is told, and the copy is replaced whatever it answers (the platform's
        // answer "cancel" is not simulated).
        FakeExtensionService::askReplacement(request, *installed, *offered, [](auto) {});
        FakeExtensionService::finish(request, RequestResult::completed);
        return;
    }
    FakeExtensionService::needsUserApproval(request);
}

void SimulatedExtensionService::addObserver(const std::shared_ptr<WorkspaceObserver>& observer) {
    observers_.add(observer);
}

void SimulatedExtensionService::removeObserver(const std::shared_ptr<WorkspaceObserver>& observer) {
    observers_.remove(observer);
}

}  // namespace platform::sysext
