#include "Common/FileWriter/ReadinessRing.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace logfile {

namespace {

constexpr unsigned kEntries = 4;

void* mapRing(int descriptor, std::size_t size, off_t offset) {
    void* memory =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, descriptor, offset);
    return memory == MAP_FAILED ? nullptr : memory;
}

}  // namespace

// The ring defers the work of finished polls until its one submitter asks for it (which this ring never
// does after setup), and with the task-run flag the kernel sets IORING_SQ_TASKRUN in the shared flags as
// soon as such work is queued: that is, in the waker's own call, before it returns. A poll ready already
// when submitted completes in the submission itself and shows as a completion instead.
std::unique_ptr<ReadinessRing> ReadinessRing::make(std::initializer_list<Poll> polls) {
    if (polls.size() == 0 || polls.size() > kEntries) return nullptr;
    std::unique_ptr<ReadinessRing> ring(new ReadinessRing());
    io_uring_params params{};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_TASKRUN_FLAG;
    ring->descriptor_ = static_cast<int>(::syscall(SYS_io_uring_setup, kEntries, &params));
    if (ring->descriptor_ < 0 || !(params.features & IORING_FEAT_SINGLE_MMAP)) return nullptr;

    const std::size_t submissionSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    const std::size_t completionSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    ring->ringsSize_ = submissionSize > completionSize ? submissionSize : completionSize;
    ring->rings_ = mapRing(ring->descriptor_, ring->ringsSize_, IORING_OFF_SQ_RING);
    if (!ring->rings_) return nullptr;
    ring->entriesSize_ = params.sq_entries * sizeof(io_uring_sqe);
    ring->entries_ = mapRing(ring->descriptor_, ring->entriesSize_, IORING_OFF_SQES);
    if (!ring->entries_) return nullptr;

    auto* base = static_cast<char*>(ring->rings_);
    auto* entries = static_cast<io_uring_sqe*>(ring->entries_);
    auto* array = reinterpret_cast<unsigned*>(base + params.sq_off.array);
    unsigned index = 0;
    for (const Poll& poll : polls) {
        std::memset(&entries[index], 0, sizeof(io_uring_sqe));
        entries[index].opcode = IORING_OP_POLL_ADD;
        entries[index].fd = poll.descriptor;
        entries[index].poll32_events = poll.events;
        array[index] = index;
        ++index;
    }
    __atomic_store_n(reinterpret_cast<unsigned*>(base + params.sq_off.tail), index, __ATOMIC_RELEASE);
    if (::syscall(SYS_io_uring_enter, ring->descriptor_, index, 0, 0, nullptr, 0) != static_cast<long>(index))
        return nullptr;
    ring->flags_ = reinterpret_cast<const unsigned*>(base + params.sq_off.flags);
    ring->completionHead_ = reinterpret_cast<const unsigned*>(base + params.cq_off.head);
    ring->completionTail_ = reinterpret_cast<const unsigned*>(base + params.cq_off.tail);
    return ring;
}

ReadinessRing::~ReadinessRing() {
    if (entries_) ::munmap(entries_, entriesSize_);
    if (rings_) ::munmap(rings_, ringsSize_);
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool ReadinessRing::signalled() const {
    return (__atomic_load_n(flags_, __ATOMIC_ACQUIRE) & IORING_SQ_TASKRUN) != 0 ||
           __atomic_load_n(completionTail_, __ATOMIC_ACQUIRE) != *completionHead_;
}

}  // namespace logfile
