// WorkspaceObservers: the workspace observers of a system-extension service, held weakly; observers that
// are gone drop out by themselves.
// Threading: any thread (one lock).
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/sysext/SystemExtensions.h"

namespace platform::sysext {

class WorkspaceObservers {
  public:
    void add(const std::shared_ptr<WorkspaceObserver>& observer) {
        std::lock_guard lock(mutex_);
        observers_.push_back(observer);
    }
    void remove(const std::shared_ptr<WorkspaceObserver>& observer) {
        std::lock_guard lock(mutex_);
        std::erase_if(observers_, [&](const auto& entry) {
            auto live = entry.lock();
            return !live || live == observer;
        });
    }
    // The observers still alive, in the order they came.
    std::vector<std::shared_ptr<WorkspaceObserver>> live() const {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<WorkspaceObserver>> result;
        for (const auto& entry : observers_) {
            if (auto observer = entry.lock()) result.push_back(std::move(observer));
        }
        return result;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<WorkspaceObserver>> observers_;
};

}  // namespace platform::sysext
