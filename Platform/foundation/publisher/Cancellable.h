// Cancellable: the token of a subscription. The subscription lasts while the token lives: cancel() or the
// token's destruction ends it (no delivery starts after that). Tokens are move-only and ordered by
// identity, so a caller can keep them in a CancellableSet and end one by erasing it.
// Threading: cancel() may be called from any thread; one token is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <set>

namespace platform {

class Cancellable {
  public:
    Cancellable() = default;
    explicit Cancellable(std::function<void()> cancel);
    ~Cancellable() { cancel(); }
    Cancellable(Cancellable&& other) noexcept;
    Cancellable& operator=(Cancellable&& other) noexcept;
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;

    void cancel();

    bool operator<(const Cancellable& other) const { return id_ < other.id_; }

  private:
    std::function<void()> cancel_;
    std::uint64_t id_ = 0;
};

using CancellableSet = std::set<Cancellable>;

}  // namespace platform
