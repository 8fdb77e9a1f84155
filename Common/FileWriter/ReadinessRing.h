// ReadinessRing: a kernel submission ring (io_uring) holding one waiting readiness poll for each of a few
// descriptors. When one of them becomes ready, the kernel marks the ring as having work for this process
// while it runs the event's own system call (another process's unlink, say), in memory shared with this
// process: `signalled()` then reads that memory, so asking costs no system call and sees every readiness
// that happened before it was asked. The ring never runs that work (it is never entered again after
// setup), so once signalled it stays signalled: a watcher makes a new ring to wait again.
// Threading: made on one thread (the one that submits the polls); `signalled()` may be asked from any
// thread, one at a time with the owner's other calls. Lifetime: owns the ring's descriptor and mappings,
// released by the destructor; the polled descriptors must stay open while the ring lives.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>

namespace logfile {

class ReadinessRing {
  public:
    struct Poll {
        int descriptor;
        unsigned events;  // poll(2) events: POLLIN, POLLPRI
    };

    // A ring waiting on every poll of `polls` (at most four); null when the kernel offers no such ring
    // (too old, switched off, refused by a sandbox, out of memory): callers then ask the descriptors.
    static std::unique_ptr<ReadinessRing> make(std::initializer_list<Poll> polls);
    ~ReadinessRing();
    ReadinessRing(const ReadinessRing&) = delete;
    ReadinessRing& operator=(const ReadinessRing&) = delete;

    // Whether a polled descriptor has become ready since the ring was made (or was ready then).
    bool signalled() const;

  private:
    ReadinessRing() = default;

    int descriptor_ = -1;
    void* rings_ = nullptr;
    std::size_t ringsSize_ = 0;
    void* entries_ = nullptr;
    std::size_t entriesSize_ = 0;
    const unsigned* flags_ = nullptr;
    const unsigned* completionHead_ = nullptr;
    const unsigned* completionTail_ = nullptr;
};

}  // namespace logfile
