// The road of one frame across three processes: camera-producer (the connector, a test pattern at
// 1920 x 1080 and 30 fps) -> camera-extension -> this benchmark as the viewer, over the camera socket.
//   camera/process/frame      one iteration per producer frame the viewer receives. Counters:
//     latency_median_ms, latency_p95_ms   host time at receipt minus the frame's time stamp, which the
//                                         connector sets at enqueue (the same boot-time clock everywhere)
//     goal_ms                             one frame interval + 1 ms (the median must stay at or below it)
//     camera_cpu_ms_per_frame             the camera process's user + system time over the frames it
//     forwarded pixel_bytes_copied_by_camera        bytes of frames whose memory was not one of the
//     producer's buffers
//   camera/process/frame_costs/<viewers>   the camera forwarding the producer's frames to 1, 5 or 20 viewers
//                             (this benchmark and camera-viewer programs), over a window of frames: the
//                             camera's CPU, thread wake-ups, preemptions and (in a traced window) system
//                             calls a frame
//   camera/process/bare_forwarder/<viewers>   its peer, the same figures of bench-bare-forwarder: one thread
//                             on a timerfd sending the frame's descriptor to each viewer's socket
//   camera/process/idle       the camera without viewers: wake-ups a second over 10 s, threads
//   camera/process/soak       only with VURIREV_CAMERA_SOAK_SECONDS set: the producer at 60 fps for that long
//                             while viewers join and leave every few seconds; the camera's resident memory at
//                             start and end, frames forwarded, whether the camera survived.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "CameraExtensionCommon/CameraConfiguration.h"
#include "CameraExtensionHost/tests/CameraProcessSupport.h"
#include "CameraExtensionHost/tools/TestPattern.h"
#include "CameraExtensionHost/tools/ToolSupport.h"
#include "Platform/cmio/HostFace.h"
#include "Platform/cmio/socket/SocketHostBackend.h"
#include "Platform/coremedia/HostClock.h"
#include "Platform/localsocket/SocketAddress.h"
#include "Platform/localsocket/SocketIO.h"
#include "Platform/testing/PrivatePlatformRoot.h"
#include "bench/process_costs.h"

namespace {

using namespace std::chrono_literals;

double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double residentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
};

void altered(CMIOStreamID, void*, void* refCon) {
    auto& arrivals = *static_cast<Arrivals*>(refCon);
    std::lock_guard lock(arrivals.mutex);
    arrivals.changed.notify_all();
}

// This process watching the camera. Its stream is stopped before its arrivals go: once the stop returned
// the host backend calls `altered` with them no more.
struct Viewer {
    CMIODeviceID device = 0;
    CMIOStreamID source = 0;
    CMSimpleQueueRef queue;
    Arrivals arrivals;
    Viewer() = default;
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    ~Viewer() {
        if (source) CMIODeviceStopStream(device, source);
    }
};

bool watch(Viewer& viewer) {
    const VirtualCameraExtension::VoveveConfiguration configuration;
    const auto camera =
        ToolSupport::findCamera(configuration.deviceUUID(), configuration.sourceStreamName(), 10s);
    if (!camera) return false;
    viewer.device = camera->device;
    viewer.source = camera->stream;
    return CMIOStreamCopyBufferQueue(viewer.source, &altered, &viewer.arrivals, &viewer.queue) == 0 &&
           CMIODeviceStartStream(viewer.device, viewer.source) == 0;
}

void frame(benchmark::State& state) {
    testsupport::PrivatePlatformRoot root("vurirev-bench");
    Program camera(CAMERA_EXTENSION_PATH, {}, root.path() / "camera.txt");
    ScopedCMIOHostBackend host(CMIOSocketHostBackend::make());
    Viewer viewer;
    if (!watch(viewer)) return state.SkipWithError("the camera did not come up");
    Program producer(CAMERA_PRODUCER_PATH, {"--seconds", "600", "--print-buffers"},
                     root.path() / "producer.txt");
    std::vector<double> latencies;
    std::vector<ino_t> inodes;
    std::size_t frameBytes = 0;
    // Wait for the producer's first frame, then measure.
    double cpuStart = 0;
    bool measuring = false;
    for (auto _ : state) {
        for (;;) {
            CMSampleBufferRef sample = viewer.queue->dequeue();
            if (!sample) {
                std::unique_lock lock(viewer.arrivals.mutex);
                viewer.arrivals.changed.wait_for(lock, 50ms);
                continue;
            }
            const auto now = CMHostTimeNanoseconds();
            auto& pixels = *sample->imageBuffer();
            if (!TestPattern::frameIndex(pixels)) continue;  // the landing image
            if (!measuring) {
                measuring = true;
                cpuStart = cpuSeconds(camera.pid());
            }
            const auto stamp = sample->presentationTimeStamp();
            const double stampNs = static_cast<double>(stamp.value) * 1e9 / stamp.timescale;
            latencies.push_back((static_cast<double>(now) - stampNs) / 1e6);
            struct stat facts {};
            ::fstat(pixels.fileDescriptor(), &facts);
            inodes.push_back(facts.st_ino);
            frameBytes = pixels.dataSize();
            break;
        }
    }
    const double cpu = cpuSeconds(camera.pid()) - cpuStart;
    producer.signal(SIGTERM);
    while (!producer.ended()) std::this_thread::sleep_for(10ms);
    std::set<ino_t> produced;
    std::istringstream lines(producer.output());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("producer: buffer ", 0) == 0) produced.insert(std::stoull(line.substr(17)));
    }
    std::size_t foreign = 0;
    for (const auto inode : inodes) foreign += produced.contains(inode) ? 0 : 1;
    std::sort(latencies.begin(), latencies.end());
    const VirtualCameraExtension::VoveveConfiguration configuration;
    state.counters["latency_median_ms"] = latencies[latencies.size() / 2];
    state.counters["latency_p95_ms"] = latencies[latencies.size() * 95 / 100];
    state.counters["goal_ms"] = 1000.0 / static_cast<double>(configuration.frameRate()) + 1.0;
    state.counters["camera_cpu_ms_per_frame"] = cpu * 1000.0 / static_cast<double>(latencies.size());
    state.counters["pixel_bytes_copied_by_camera"] = static_cast<double>(foreign * frameBytes);
    state.counters["producer_buffers"] = static_cast<double>(produced.size());
}
BENCHMARK(frame)->Name("camera/process/frame")->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void report(benchmark::State& state, const bench::WindowCosts& costs) {
    state.counters["frames"] = costs.frames;
    state.counters["cpu_ms_per_frame"] = costs.cpuMsPerFrame;
    state.counters["wakeups_per_frame"] = costs.wakeupsPerFrame;
    state.counters["preemptions_per_frame"] = costs.preemptionsPerFrame;
    state.counters["calls_per_frame"] = costs.callsPerFrame;
    state.counters["futex_per_frame"] = costs.futexPerFrame;
    state.counters["threads"] = costs.threads;
}

constexpr auto kCostWindow = 3s;

// One run each with 1, 5 and 20 viewers; the window fixes its own length.
bool registerPerViewerCount(const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)
        ->Arg(1)
        ->Arg(5)
        ->Arg(20)
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return true;
}

void frameCosts(benchmark::State& state) {
    testsupport::PrivatePlatformRoot root("vurirev-bench");
    Program camera(CAMERA_EXTENSION_PATH, {}, root.path() / "camera.txt");
    ScopedCMIOHostBackend host(CMIOSocketHostBackend::make());
    Viewer viewer;
    if (!watch(viewer)) return state.SkipWithError("the camera did not come up");
    std::vector<std::unique_ptr<Program>> others;
    for (std::int64_t i = 1; i < state.range(0); ++i) {
        others.push_back(std::make_unique<Program>(CAMERA_VIEWER_PATH,
                                                   std::vector<std::string>{"--seconds", "300"},
                                                   root.path() / ("viewer" + std::to_string(i) + ".txt")));
    }
    Program producer(CAMERA_PRODUCER_PATH, {"--seconds", "300"}, root.path() / "producer.txt");
    std::uint64_t frames = 0;
    auto pump = [&] {
        while (auto sample = viewer.queue->dequeue()) {
            if (TestPattern::frameIndex(*sample->imageBuffer())) ++frames;
        }
        std::unique_lock lock(viewer.arrivals.mutex);
        viewer.arrivals.changed.wait_for(lock, 20ms);
        return frames;
    };
    // Every viewer watches and the producer's frames flow to each: no viewer joins within the window (a
    // start on a busy machine may take seconds, and a join costs the camera more than many frames).
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto everyViewerReceives = [&] {
        return std::all_of(others.begin(), others.end(), [](const auto& other) {
            return other->output().find("producer frames arrive") != std::string::npos;
        });
    };
    while ((pump() < 45 || !everyViewerReceives()) && std::chrono::steady_clock::now() < deadline) {
    }
    if (frames < 45 || !everyViewerReceives())
        return state.SkipWithError("the producer's frames did not come");
    for (auto _ : state) report(state, bench::MeasureFrames(camera.pid(), pump, kCostWindow, root.path()));
}
const bool frameCostsRegistered = registerPerViewerCount("camera/process/frame_costs", frameCosts);

// Connects to the bare forwarder's socket once it is there.
int connectTo(const std::filesystem::path& path) {
    const sockaddr_un address = platform::localsocket::socketAddress(path.string());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

void bareForwarder(benchmark::State& state) {
    testsupport::PrivatePlatformRoot root("vurirev-bench");
    const auto path = root.path() / "forwarder.sock";
    Program forwarder(BARE_FORWARDER_PATH, {path.string(), std::to_string(state.range(0)), "30"},
                      root.path() / "forwarder.txt");
    std::vector<pollfd> sockets;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        const int fd = connectTo(path);
        if (fd < 0) return state.SkipWithError("the bare forwarder did not come up");
        sockets.push_back({fd, POLLIN, 0});
    }
    std::atomic<std::uint64_t> frames{0};
    // The viewers, a thread each (as each of the camera's viewers is a process of its own): each frame's
    // descriptor is taken and closed, until the socket is shut down.
    std::vector<std::thread> viewers;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        viewers.emplace_back([&frames, socket = sockets[i].fd, first = i == 0] {
            for (;;) {
                pollfd ready{socket, POLLIN, 0};
                ::poll(&ready, 1, -1);
                std::uint64_t header[2];
                const auto got = platform::localsocket::receiveFrom(socket, header, sizeof header, 1);
                if (got.size == 0 || (got.size < 0 && got.error != EAGAIN)) return;
                if (got.size > 0 && first) ++frames;
            }
        });
    }
    auto pump = [&] {
        std::this_thread::sleep_for(20ms);
        return frames.load();
    };
    while (pump() < 15) {
    }
    for (auto _ : state) report(state, bench::MeasureFrames(forwarder.pid(), pump, kCostWindow, root.path()));
    for (const auto& socket : sockets) ::shutdown(socket.fd, SHUT_RDWR);
    for (auto& viewer : viewers) viewer.join();
    for (const auto& socket : sockets) ::close(socket.fd);
}
const bool bareForwarderRegistered = registerPerViewerCount("camera/process/bare_forwarder", bareForwarder);

void idle(benchmark::State& state) {
    testsupport::PrivatePlatformRoot root("vurirev-bench");
    Program camera(CAMERA_EXTENSION_PATH, {}, root.path() / "camera.txt");
    {
        ScopedCMIOHostBackend host(CMIOSocketHostBackend::make());
        const VirtualCameraExtension::VoveveConfiguration configuration;
        if (!ToolSupport::findCamera(configuration.deviceUUID(), configuration.sourceStreamName(), 10s))
            return state.SkipWithError("the camera did not come up");
    }
    std::this_thread::sleep_for(1s);  // what the start logged has gone out
    constexpr auto window = 10s;
    for (auto _ : state) {
        const auto before = bench::VoluntarySwitches(camera.pid());
        std::this_thread::sleep_for(window);
        state.counters["wakeups_per_second"] =
            static_cast<double>(bench::VoluntarySwitches(camera.pid()) - before) /
            std::chrono::duration<double>(window).count();
        state.counters["threads"] = bench::ThreadCount(camera.pid());
    }
}
BENCHMARK(idle)
    ->Name("camera/process/idle")
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void soak(benchmark::State& state) {
    const double seconds = std::atof(std::getenv("VURIREV_CAMERA_SOAK_SECONDS"));
    testsupport::PrivatePlatformRoot root("vurirev-bench");
    Program camera(CAMERA_EXTENSION_PATH, {}, root.path() / "camera.txt");
    ScopedCMIOHostBackend host(CMIOSocketHostBackend::make());
    Viewer viewer;
    if (!watch(viewer)) return state.SkipWithError("the camera did not come up");
    Program producer(CAMERA_PRODUCER_PATH, {"--seconds", std::to_string(seconds + 30), "--fps", "60"},
                     root.path() / "producer.txt");
    std::this_thread::sleep_for(2s);
    const double rssStart = residentMiB(camera.pid());
    std::mt19937 random(42);
    std::vector<std::unique_ptr<Program>> viewers;
    std::uint64_t frames = 0, joined = 0;
    for (auto _ : state) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        auto nextChange = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end && !camera.ended()) {
            while (viewer.queue->dequeue()) ++frames;
            if (std::chrono::steady_clock::now() >= nextChange) {
                std::erase_if(viewers, [](const auto& each) { return each->ended(); });
                if (viewers.size() < 3) {
                    const int life = 2 + static_cast<int>(random() % 5);
                    viewers.push_back(std::make_unique<Program>(
                        CAMERA_VIEWER_PATH, std::vector<std::string>{"--seconds", std::to_string(life)},
                        root.path() / ("viewer" + std::to_string(joined++) + ".txt")));
                }
                if (!viewers.empty() && random() % 4 == 0) viewers.front()->signal(SIGKILL);  // some just die
                nextChange += std::chrono::milliseconds(1000 + random() % 2000);
            }
            std::unique_lock lock(viewer.arrivals.mutex);
            viewer.arrivals.changed.wait_for(lock, 20ms);
        }
    }
    state.counters["camera_alive"] = camera.ended() ? 0 : 1;
    state.counters["rss_start_mib"] = rssStart;
    state.counters["rss_end_mib"] = residentMiB(camera.pid());
    state.counters["frames_seen_by_steady_viewer"] = static_cast<double>(frames);
    state.counters["viewers_joined"] = static_cast<double>(joined);
}

const bool soakRegistered = [] {
    if (std::getenv("VURIREV_CAMERA_SOAK_SECONDS"))
        benchmark::RegisterBenchmark("camera/process/soak", soak)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    return true;
}();

}  // namespace
