// Executor: where jobs run. The runtime has three kinds: the run loop of a thread (the program's main
// thread, and the test thread in virtual-time tests), the concurrent thread pool, and serial executors
// that run one job at a time on top of another executor (one per serialised object or queue).
// Threading: post() is thread-safe on every executor; a job never runs on two threads at once.
// Lifetime: whoever creates an executor owns it. Work that must reach an executor later (a timer, a
// suspended task) holds its Liveness token instead of a pointer: once the executor is retired, posts
// through the token are refused, so nothing is ever posted into a destroyed executor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Platform/runtime/UniqueFunction.h"

namespace rt {

class Executor {
  public:
    class Liveness;

    Executor();
    Executor(const Executor&) : Executor() {}  // a copy is a new executor with a token of its own
    Executor& operator=(const Executor&) { return *this; }
    virtual ~Executor();

    // Queues a job. Jobs posted from one thread to one serial executor run in posting order.
    virtual void post(Job job) = 0;

    // Queues a job as the last step of a job of this executor that is about to return: a pool leaves it to
    // the calling worker, which takes jobs again at once, instead of waking another. Elsewhere it is post().
    virtual void postAsLastStep(Job job) { post(std::move(job)); }

    // True while the calling thread runs a job of this executor.
    bool isCurrent() const;

    // True when the calling thread may run this executor's jobs inline (the run loop it owns),
    // so a blocking wait on it can make progress instead of deadlocking.
    virtual bool drainableByCurrentThread() const { return false; }

    // The executor whose job the calling thread runs now, or null.
    static Executor* current();

    // The token through which work posts here only while this executor exists.
    const std::shared_ptr<Liveness>& liveness() const { return liveness_; }

  protected:
    // Runs a job as this executor's: marks it current for the duration and reports an escaping exception.
    // The job may destroy this executor: nothing of it is touched after the job returns.
    void runJob(Job& job, const char* where);

    // Refuses every later post through the token and waits for posts under way. A derived executor calls it
    // first thing in its destructor (the base destructor calls it too, late, for executors that do not).
    void retire() noexcept;

  private:
    std::shared_ptr<Liveness> liveness_;
};

class Executor::Liveness {
  public:
    explicit Liveness(Executor& executor) : executor_(&executor) {}

    // Posts `job` while the executor exists; false (and `job` untouched) once it is retired.
    bool post(Job& job) {
        if (state_.fetch_add(1, std::memory_order_acquire) & kRetired) {
            state_.fetch_sub(1, std::memory_order_release);
            return false;
        }
        executor_->post(std::move(job));
        state_.fetch_sub(1, std::memory_order_release);
        return true;
    }

    bool isAlive() const { return !(state_.load(std::memory_order_acquire) & kRetired); }
    // The executor, for identity comparisons only (it may be gone).
    const Executor* address() const { return executor_; }

  private:
    friend class Executor;
    static constexpr std::uint32_t kRetired = 1u << 31;
    void retire() noexcept;

    Executor* const executor_;
    std::atomic<std::uint32_t> state_{0};  // kRetired | number of posts under way
};

// Runs every job at once on the posting thread. For timer jobs that only hand work on elsewhere.
class InlineExecutor final : public Executor {
  public:
    InlineExecutor() = default;
    ~InlineExecutor() override { retire(); }
    static InlineExecutor& shared();
    void post(Job job) override { runJob(job, "inline job"); }
};

}  // namespace rt
