// Thread wake-ups of a process, which a loaded machine does not inflate the way it does times: the sum of
// its threads' voluntary context switches (a thread that went to sleep and was woken again), read from
// /proc/<pid>/task/*/status; and the threads it has now.
// Threading: any thread. Lifetime: a plain function.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

// The voluntary context switches of every thread of `pid` so far; 0 when unreadable.
inline std::int64_t VoluntarySwitches(pid_t pid = getpid()) {
    std::int64_t total = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += std::stoll(line.substr(line.find(':') + 1));
                break;
            }
        }
    }
    return total;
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
