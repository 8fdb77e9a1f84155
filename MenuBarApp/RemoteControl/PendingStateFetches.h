// PendingStateFetches: the state fetches that wait for the main application's reply, each ended exactly once:
// by its reply, as unavailable when the connection breaks (failAll), or as superseded when more than the
// maximum wait (the oldest is given up so newer fetches are not held back by a reply that never comes).
// Threading: every operation may be called from any thread (one mutex; no fetch is ended under it).
// Lifetime: owned by the link; a fetch is held by its entry and by the reply block that resumes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "Platform/foundation/PropertyList.h"
#include "Platform/runtime/Continuation.h"

class PendingStateFetches {
  public:
    using Bytes = platform::PlistValue::Bytes;
    // What a fetch given up for newer ones ends with.
    struct Superseded {};

    // One waiting fetch; the first of its three endings wins, the others do nothing.
    class Fetch {
      public:
        explicit Fetch(rt::CheckedContinuation<Bytes> continuation)
            : continuation_(std::move(continuation)) {}
        void resume(Bytes data);
        // The reply will not come: the fetch ends as when no main application is connected.
        void fail();
        // Newer fetches wait for their replies: this one ends without changing the state (Superseded).
        void supersede();

      private:
        rt::CheckedContinuation<Bytes> continuation_;
        std::atomic<bool> done_{false};
    };

    explicit PendingStateFetches(std::size_t maximum) : maximum_(maximum) {}

    // Keeps a new fetch ending `continuation` and returns its id and the fetch; beyond the maximum the oldest
    // kept one is superseded.
    std::pair<std::uint64_t, std::shared_ptr<Fetch>> add(rt::CheckedContinuation<Bytes> continuation);
    // Forgets the fetch (it has ended).
    void remove(std::uint64_t id);
    // Ends every kept fetch as unavailable and forgets them.
    void failAll();

  private:
    const std::size_t maximum_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Fetch>> fetches_;
    std::uint64_t next_ = 1;
};
