// System calls of a process, which a loaded machine does not change the way it does times: the kernel's
// count of entries into its system-call tracepoint (raw_syscalls:sys_enter) for each thread of the
// process, read through perf events. Needs the kernel's tracing folder readable and perf events allowed
// on the process (root, or perf_event_paranoid low enough); otherwise the count is unavailable. A thread
// the process starts after the count began inherits the counter of the thread that started it, and the
// kernel adds what it counted into each read, while it runs and after it ends.
// Threading: the thread that made it. Lifetime: one measurement; the counters close with it.
#pragma once

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

class SyscallCount {
  public:
    // Counts from now on the system calls of every thread `pid` has (and the threads they start).
    explicit SyscallCount(pid_t pid) : pid_(pid) {
        const int id = TracepointId();
        if (id < 0) return;
        for (const pid_t tid : Threads()) {
            perf_event_attr attr{};
            attr.type = PERF_TYPE_TRACEPOINT;
            attr.size = sizeof attr;
            attr.config = static_cast<std::uint64_t>(id);
            attr.inherit = 1;
            const long fd = syscall(SYS_perf_event_open, &attr, tid, -1, -1, 0UL);
            if (fd < 0) {
                Close();
                return;
            }
            fds_.push_back(static_cast<int>(fd));
        }
    }
    ~SyscallCount() { Close(); }
    SyscallCount(const SyscallCount&) = delete;
    SyscallCount& operator=(const SyscallCount&) = delete;

    bool Available() const { return !fds_.empty(); }
    // The calls counted so far, over all threads; -1 when unavailable.
    std::int64_t Read() const {
        if (fds_.empty()) return -1;
        std::int64_t total = 0;
        for (const int fd : fds_) {
            std::uint64_t count = 0;
            if (read(fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return -1;
            total += static_cast<std::int64_t>(count);
        }
        return total;
    }

  private:
    static int TracepointId() {
        for (const char* root : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
            std::ifstream file(std::string(root) + "/events/raw_syscalls/sys_enter/id");
            int id = -1;
            if (file >> id) return id;
        }
        return -1;
    }
    std::vector<pid_t> Threads() const {
        std::vector<pid_t> tids;
        std::error_code error;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
            tids.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
        }
        return tids;
    }
    void Close() {
        for (const int fd : fds_) close(fd);
        fds_.clear();
    }

    pid_t pid_;
    std::vector<int> fds_;
};

}  // namespace bench
