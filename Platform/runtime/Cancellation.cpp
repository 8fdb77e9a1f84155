#include "Platform/runtime/Cancellation.h"

namespace rt {

CancelState::~CancelState() {
    if (auto parent = parent_.lock()) parent->removeCallback(parentCallback_);
}

std::shared_ptr<CancelState> CancelState::childOf(const std::shared_ptr<CancelState>& parent) {
    auto child = std::make_shared<CancelState>();
    if (!parent) return child;
    std::weak_ptr<CancelState> weakChild = child;
    child->parent_ = parent;
    child->parentCallback_ = parent->onCancel([weakChild] {
        if (auto strong = weakChild.lock()) strong->cancel();
    });
    return child;
}

void CancelState::cancel() {
    std::vector<std::pair<CallbackId, UniqueFunction<void()>>> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
        callbacks.swap(callbacks_);
    }
    for (auto& [id, callback] : callbacks) callback();
}

CancelState::CallbackId CancelState::onCancel(UniqueFunction<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_.load(std::memory_order_acquire)) {
            const CallbackId id = nextId_++;
            callbacks_.emplace_back(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

void CancelState::removeCallback(CallbackId id) {
    if (id == 0) return;
    UniqueFunction<void()> removed;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
        if (it->first == id) {
            removed = std::move(it->second);
            callbacks_.erase(it);
            break;
        }
    }
}

}  // namespace rt
