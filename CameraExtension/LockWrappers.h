// UncheckedLockable: runs a piece of work under a mutual-exclusion lock without the caller knowing which
// lock it is. Two implementations on the unfair lock (here a std::mutex: no fairness, not recursive):
// OSAllocatedUnfairLock, whose lock word lives in memory allocated with the object, and LegacyUnfairLock,
// which allocates one lock word itself. A body must not take the same lock again.
// Threading: any thread; callers are serialised on the lock. The lock is released before a body's error
// reaches the caller.
// Lifetime: a lock must not be destroyed while held.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

class UncheckedLockable {
  public:
    virtual ~UncheckedLockable() = default;

    template <typename Body>
    auto withLockUnchecked(Body&& body) -> decltype(body()) {
        lock();
        struct Unlock {
            UncheckedLockable& owner;
            ~Unlock() { owner.unlock(); }
        } unlock{*this};
        return std::forward<Body>(body)();
    }

  protected:
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

class OSAllocatedUnfairLock final : public UncheckedLockable {
  public:
    OSAllocatedUnfairLock() : word_(std::make_unique<std::mutex>()) {}

  protected:
    void lock() override { word_->lock(); }
    void unlock() override { word_->unlock(); }

  private:
    std::unique_ptr<std::mutex> word_;
};

class LegacyUnfairLock final : public UncheckedLockable {
  public:
    LegacyUnfairLock() : lock_(new std::mutex()) {}
    ~LegacyUnfairLock() override { delete lock_; }
    LegacyUnfairLock(const LegacyUnfairLock&) = delete;
    LegacyUnfairLock& operator=(const LegacyUnfairLock&) = delete;

  protected:
    void lock() override { lock_->lock(); }
    void unlock() override { lock_->unlock(); }

  private:
    std::mutex* lock_;
};
