#include "Platform/foundation/publisher/Cancellable.h"

#include <atomic>
#include <utility>

namespace platform {
namespace {
std::atomic<std::uint64_t> nextId{1};
}

Cancellable::Cancellable(std::function<void()> cancel) : cancel_(std::move(cancel)), id_(nextId++) {}

Cancellable::Cancellable(Cancellable&& other) noexcept
    : cancel_(std::exchange(other.cancel_, nullptr)), id_(std::exchange(other.id_, 0)) {}

Cancellable& Cancellable::operator=(Cancellable&& other) noexcept {
    if (this != &other) {
        cancel();
        cancel_ = std::exchange(other.cancel_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Cancellable::cancel() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
}

}  // namespace platform
