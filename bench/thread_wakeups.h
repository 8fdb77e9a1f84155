// Thread wake-ups of a process, which a loaded machine does not inflate the way it does times: the sum of
// its threads' voluntary context switches (a thread that went to sleep and was woken again), read from
// /proc/<pid>/task/*/status; the switches that were not its own (preemptions); and the threads it has now.
// Threading: any thread. Lifetime: a plain function.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

// The sum over the threads of `pid` of the count /proc/<pid>/task/*/status gives on the line `field`
// ("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"); 0 when unreadable.
inline std::int64_t ThreadStatusSum(pid_t pid, const std::string& field) {
    std::int64_t total = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(field, 0) == 0) {
                total += std::stoll(line.substr(field.size()));
                break;
            }
        }
    }
    return total;
}

// The voluntary context switches of every thread of `pid` so far; 0 when unreadable.
inline std::int64_t VoluntarySwitches(pid_t pid = getpid()) {
    return ThreadStatusSum(pid, "voluntary_ctxt_switches:");
}

// The times a thread of `pid` was switched out while it could still run (preempted: by a thread it woke
// on its own processor, or by the scheduler's tick) so far; 0 when unreadable.
inline std::int64_t InvoluntarySwitches(pid_t pid = getpid()) {
    return ThreadStatusSum(pid, "nonvoluntary_ctxt_switches:");
}

// The threads `pid` has now; 0 when unreadable.
inline int ThreadCount(pid_t pid) {
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
         it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

}  // namespace bench
