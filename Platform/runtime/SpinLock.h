// SpinLock: a lock for critical sections of a few instructions (queue pushes and pops) that are taken
// very often from several threads, where a sleeping mutex would cost a system call per contention.
// Spins politely, then yields the processor. BasicLockable, so std::lock_guard and
// std::condition_variable_any work with it.
// Threading: that is its job.
#pragma once

#include <atomic>
#include <thread>

namespace rt {

class SpinLock {
  public:
    void lock() noexcept {
        for (int spins = 0;; ++spins) {
            if (!locked_.exchange(true, std::memory_order_acquire)) return;
            while (locked_.load(std::memory_order_relaxed)) {
                if (++spins > 64) {
                    std::this_thread::yield();
                } else {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                }
            }
        }
    }
    bool try_lock() noexcept {
        return !locked_.exchange(true, std::memory_order_acquire);
    }
    void unlock() noexcept {
        locked_.store(false, std::memory_order_release);
    }

  private:
    std::atomic<bool> locked_{false};
};

}  // namespace rt
