// System calls of a process's threads, which a loaded machine does not inflate the way it does times: one
// kernel performance counter of the system-call entry tracepoint (raw_syscalls:sys_enter) per thread of the
// process at the start, read at the end. Needs tracefs and the right to count kernel events of this
// process; without them, or when a thread started after the count began (its calls would be missed), the
// count is -1 and a benchmark leaves its counter out.
// Threading: made and read on one thread. Lifetime: owns its counters' descriptors, closed by the destructor.
#pragma once

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class SystemCalls {
  public:
    // Starts counting the system calls of every thread of this process.
    SystemCalls() {
        const std::uint64_t id = TracepointId();
        if (id == 0) return;
        for (const pid_t tid : Threads()) {
            perf_event_attr attr;
            std::memset(&attr, 0, sizeof attr);
            attr.type = PERF_TYPE_TRACEPOINT;
            attr.size = sizeof attr;
            attr.config = id;
            const int fd = static_cast<int>(::syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC));
            if (fd < 0) {
                Close();
                return;
            }
            counters_.emplace_back(tid, fd);
        }
    }
    ~SystemCalls() { Close(); }
    SystemCalls(const SystemCalls&) = delete;
    SystemCalls& operator=(const SystemCalls&) = delete;

    // The calls counted so far; -1 when unavailable or when a thread started after counting began.
    std::int64_t Count() const {
        if (counters_.empty()) return -1;
        std::int64_t total = 0;
        for (const auto& [tid, fd] : counters_) {
            std::uint64_t value = 0;
            if (::read(fd, &value, sizeof value) != sizeof value) return -1;
            total += static_cast<std::int64_t>(value);
        }
        for (const pid_t tid : Threads()) {
            bool counted = false;
            for (const auto& counter : counters_) counted = counted || counter.first == tid;
            if (!counted) return -1;
        }
        return total;
    }

  private:
    static std::uint64_t TracepointId() {
        for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                                 "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
            std::ifstream file(path);
            std::uint64_t id = 0;
            if (file >> id) return id;
        }
        return 0;
    }
    static std::vector<pid_t> Threads() {
        std::vector<pid_t> tids;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            tids.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
        }
        return tids;
    }
    void Close() {
        for (const auto& counter : counters_) ::close(counter.second);
        counters_.clear();
    }

    std::vector<std::pair<pid_t, int>> counters_;  // thread id, counter descriptor
};

}  // namespace bench
