// What a running process spends over a window of its work, read from the outside so that no load on the
// machine blurs the counts: its CPU time (the nanoseconds its threads ran, /proc/<pid>/task/*/schedstat),
// its thread wake-ups and preemptions (thread_wakeups.h), its threads, and, in a traced window of its own,
// the system calls it made (strace -c -f attached to it; skipped when strace is missing or may not attach).
// Threading: one thread at a time. Lifetime: plain functions and a value.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

#include "CameraExtensionHost/tests/CameraProcessSupport.h"
#include "bench/thread_wakeups.h"

namespace bench {

// Nanoseconds the threads of `pid` have run so far (threads that ended no longer count).
inline double CpuNanoseconds(pid_t pid) {
    double total = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double ran = 0;
        if (schedstat >> ran) total += ran;
    }
    return total;
}

// The path of an executable found on PATH, or empty.
inline std::string OnPath(const std::string& name) {
    std::istringstream folders(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const auto candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

struct WindowCosts {
    double frames = 0;
    double cpuMsPerFrame = 0;
    double wakeupsPerFrame = 0;
    // Switched out while still runnable, mostly by a peer it woke taking its processor; load moves it.
    double preemptionsPerFrame = 0;
    double threads = 0;
    // From the traced window; NaN when no trace could be made.
    double callsPerFrame = std::numeric_limits<double>::quiet_NaN();
    double futexPerFrame = std::numeric_limits<double>::quiet_NaN();
};

// Measures `pid` over `window` of frames, then over a traced window as long. `pump` waits a little for
// frames and returns how many one viewer has received so far.
inline WindowCosts MeasureFrames(pid_t pid, const std::function<std::uint64_t()>& pump,
                                 std::chrono::milliseconds window, const std::filesystem::path& scratch) {
    WindowCosts costs;
    auto until = [&](std::chrono::steady_clock::time_point end) {
        std::uint64_t frames = 0;
        while (std::chrono::steady_clock::now() < end) frames = pump();
        return frames;
    };
    const std::uint64_t firstFrame = pump();
    const double cpuStart = CpuNanoseconds(pid);
    const auto wakeStart = VoluntarySwitches(pid);
    const auto preemptStart = InvoluntarySwitches(pid);
    costs.threads = ThreadCount(pid);
    const std::uint64_t lastFrame = until(std::chrono::steady_clock::now() + window);
    costs.frames = static_cast<double>(lastFrame - firstFrame);
    if (costs.frames <= 0) return costs;
    costs.cpuMsPerFrame = (CpuNanoseconds(pid) - cpuStart) / 1e6 / costs.frames;
    costs.wakeupsPerFrame = static_cast<double>(VoluntarySwitches(pid) - wakeStart) / costs.frames;
    costs.preemptionsPerFrame = static_cast<double>(InvoluntarySwitches(pid) - preemptStart) / costs.frames;

    const auto strace = OnPath("strace");
    if (strace.empty()) return costs;
    const auto report = scratch / ("strace-" + std::to_string(pid) + ".txt");
    Program tracer(strace, {"-c", "-f", "-U", "name,calls", "-o", report, "-p", std::to_string(pid)},
                   scratch / "strace-output.txt");
    // Frames are counted from once strace says it attached until it has detached, as its calls are: the
    // frames forwarded while it lets go count with the calls it saw then.
    const auto attachDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (tracer.output().find("attached") == std::string::npos &&
           std::chrono::steady_clock::now() < attachDeadline) {
        pump();
    }
    const std::uint64_t tracedFirst = pump();
    std::uint64_t tracedLast = until(std::chrono::steady_clock::now() + window);
    tracer.signal(SIGINT);
    while (!tracer.ended()) tracedLast = pump();
    std::ifstream lines(report);
    double total = -1, futex = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        double calls = 0;
        if (!(fields >> name >> calls)) continue;
        if (name == "total") total = calls;
        if (name == "futex") futex = calls;
    }
    const double traced = static_cast<double>(tracedLast - tracedFirst);
    if (total < 0 || traced <= 0) return costs;
    costs.callsPerFrame = total / traced;
    costs.futexPerFrame = futex / traced;
    return costs;
}

}  // namespace bench
