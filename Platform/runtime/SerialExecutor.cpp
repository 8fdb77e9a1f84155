#include "Platform/runtime/SerialExecutor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/SpinLock.h"

namespace rt {
namespace {
constexpr std::size_t kJobsPerTurn = 64;  // jobs run per turn on the base executor before yielding it
}

struct SerialExecutor::State {
    State(Executor& base, SerialExecutor* owner, const std::string& label)
        : base(base), owner(owner), label(label.empty() ? "serial executor job" : label) {}
    Executor& base;
    std::atomic<SerialExecutor*> owner;  // null once the executor is gone; written under `mutex`
    const std::string label;             // outlives the executor, for reports of a job that destroyed it
    SpinLock mutex;
    std::condition_variable_any idle;
    std::deque<Job> jobs;
    std::vector<Job> batch;  // the turn under way's jobs, touched only while `running`; keeps its storage
    bool running = false;
    bool scheduled = false;
};

SerialExecutor::SerialExecutor(std::string label, Executor* base)
    : label_(std::move(label)),
      state_(std::make_shared<State>(base ? *base : Runtime::current().pool, this, label_)) {}

SerialExecutor::~SerialExecutor() {
    retire();
    std::deque<Job> dropped;
    std::unique_lock lock(state_->mutex);
    // A job of ours running on another thread must finish before we go.
    if (!isCurrent()) state_->idle.wait(lock, [&] { return !state_->running; });
    state_->owner = nullptr;
    dropped.swap(state_->jobs);
    lock.unlock();
}

bool SerialExecutor::drainableByCurrentThread() const {
    return state_->base.drainableByCurrentThread();
}

void SerialExecutor::scheduleLocked(const std::shared_ptr<State>& state, bool asLastStep) {
    if (state->running || state->scheduled || state->jobs.empty() || !state->owner) return;
    state->scheduled = true;
    if (asLastStep) {
        state->base.postAsLastStep([state] { drain(state); });
    } else {
        state->base.post([state] { drain(state); });
    }
}

void SerialExecutor::post(Job job) {
    postTo(state_, std::move(job));
}

void SerialExecutor::postTo(const std::shared_ptr<State>& state, Job job) {
    std::lock_guard lock(state->mutex);
    if (!state->owner) return;  // gone: the job is dropped outside the lock, with `job`
    state->jobs.push_back(std::move(job));
    scheduleLocked(state);
}

Job SerialExecutor::postingIfAlive(Job job) const {
    return [weak = std::weak_ptr<State>(state_), job = std::move(job)]() mutable {
        if (auto state = weak.lock()) postTo(state, std::move(job));
    };
}

void SerialExecutor::drain(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    state->scheduled = false;
    if (!state->owner || state->running || state->jobs.empty()) return;
    // Takes a batch under one lock and runs it with the executor held.
    std::vector<Job>& batch = state->batch;
    const std::size_t count = std::min<std::size_t>(kJobsPerTurn, state->jobs.size());
    for (std::size_t i = 0; i < count; ++i) {
        batch.push_back(std::move(state->jobs.front()));
        state->jobs.pop_front();
    }
    state->running = true;
    SerialExecutor* owner = state->owner;
    lock.unlock();
    for (auto& job : batch) {
        // A job may destroy the executor: the rest of the batch is then dropped with its queue.
        if (state->owner.load(std::memory_order_acquire) != owner) break;
        owner->runJob(job, state->label.c_str());
        job = nullptr;
    }
    batch.clear();
    lock.lock();
    state->running = false;
    state->idle.notify_all();
    // The next turn, if any, is this job's last step: on a pool, the thread that ran this turn runs it.
    scheduleLocked(state, true);
}

bool SerialExecutor::runNowIfIdle(Job& job) {
    const std::shared_ptr<State> state = state_;  // the job may destroy the executor
    {
        std::lock_guard lock(state->mutex);
        if (!state->owner || state->running || !state->jobs.empty()) return false;
        state->running = true;
    }
    runJob(job, state->label.c_str());
    job = nullptr;
    std::lock_guard lock(state->mutex);
    state->running = false;
    state->idle.notify_all();
    scheduleLocked(state);  // what the job posted
    return true;
}

void SerialExecutor::sync(Job job) {
    if (isCurrent()) {
        std::fprintf(stderr, "[runtime] sync() called on serial executor '%s' from its own job\n",
                     label_.c_str());
        std::abort();
    }
    // A marker queued behind the jobs posted so far tells when their turn is over; jobs posted later,
    // even by those jobs, wait until `job` has run.
    State& state = *state_;
    if (state.base.drainableByCurrentThread()) {
        // Driven by this very thread (tests, or a queue on the main loop): runs the earlier jobs here.
        bool reached = false;
        postTo(state_, [&reached] { reached = true; });
        std::unique_lock lock(state.mutex);
        while (!reached) {
            if (state.running || state.jobs.empty()) {
                state.idle.wait(lock);
                continue;
            }
            state.running = true;
            Job earlier = std::move(state.jobs.front());
            state.jobs.pop_front();
            lock.unlock();
            runOwnJob(earlier);
            earlier = nullptr;
            lock.lock();
            if (!reached) {
                state.running = false;
                state.idle.notify_all();
            }
        }
        lock.unlock();
        runOwnJob(job);  // the executor is still held from the marker's turn
        job = nullptr;
        lock.lock();
        state.running = false;
        state.idle.notify_all();
        scheduleLocked(state_);
        return;
    }
    // The marker's turn holds the executor on its thread while `job` runs on this one.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;
        bool released = false;
    };
    auto gate = std::make_shared<Gate>();
    postTo(state_, [gate] {
        std::unique_lock lock(gate->mutex);
        gate->reached = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->released; });
    });
    {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->reached; });
    }
    runOwnJob(job);
    job = nullptr;
    {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
    }
    gate->changed.notify_all();
}

}  // namespace rt
