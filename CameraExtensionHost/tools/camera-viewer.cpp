// camera-viewer: watches the virtual camera like a video application: starts its source stream and keeps
// the frames as a YUV4MPEG2 stream (a file, or "-" for standard output) and as PNG snapshots, and says
// when the picture changes between the camera's landing image and a producer's test pattern.
// Its options: `camera-viewer --help`.
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "CameraExtensionCommon/CameraConfiguration.h"
#include "CameraExtensionHost/tools/FrameFiles.h"
#include "CameraExtensionHost/tools/TestPattern.h"
#include "CameraExtensionHost/tools/ToolSupport.h"
#include "CommandLine/ToolCommandLine.h"
#include "Platform/cmio/HostFace.h"
#include "Platform/cmio/socket/SocketHostBackend.h"
#include "Platform/coremedia/MediaTypes.h"

namespace {

// Shared by the stream's callback and the watch loop, with pending guarded by the mutex. It is a
// flag and not a count: several arrivals may merge into one wake-up, which is enough because the
// loop empties the queue each time.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;
};

// The refCon is the Arrivals object handed over with this callback. It only raises the flag;
// frames are taken and files written in the watch loop, so slow disk work does not hold up the
// caller.
void queueAltered(CMIOStreamID, void*, void* refCon) {
    auto& arrivals = *static_cast<Arrivals*>(refCon);
    // Without the lock the flag could be set between the waiter's test of it and its going to
    // sleep, and the notification would be missed until the wait timed out.
    std::lock_guard lock(arrivals.mutex);
    arrivals.pending = true;
    arrivals.changed.notify_all();
}

// Unpacked by position in both functions below, so the member order has to match the two binding
// lists. A limit of 0 means none, and an empty path or directory turns that output off.
struct Settings {
    std::string y4mPath;
    int y4mScale = 1;
    std::string pngDir;
    double pngEvery = 1.0;
    int pngScale = 1;
    double seconds = 0;
    std::uint64_t frameLimit = 0;
    double wait = 5;
};

// Reads the command line into `settings`; the exit code when the program ends here.
std::optional<int> readCommandLine(int argc, char** argv, Settings& settings) {
    tool::ToolCommandLine commandLine({
        .name = "camera-viewer",
        .purpose =
            "Watches the running virtual camera like a video application: starts its source stream, keeps "
            "the frames as a YUV4MPEG2 recording and as PNG snapshots, and says when the picture changes "
            "between the camera's landing image and a producer's test pattern.",
        .synopsis =
            "[--y4m PATH|-] [--y4m-scale N] [--png-dir DIR] [--png-every S] [--png-scale N] [--seconds S] "
            "[--frames N] [--wait S]",
        .example = "camera-viewer --seconds 10 --png-dir shots    a snapshot a second for ten seconds\n"
                   "camera-viewer --y4m - --y4m-scale 4 | ffplay -   shows the camera at a quarter size",
    });
    auto& app = commandLine.app();
    auto& [y4mPath, y4mScale, pngDir, pngEvery, pngScale, seconds, frameLimit, wait] = settings;
    app.add_option("--y4m", y4mPath, "Records the frames as YUV4MPEG2 into PATH (\"-\": standard output)");
    app.add_option("--y4m-scale", y4mScale, "Records at 1/N of the size (default 1)")
        ->check(CLI::Range(1, 64));
    app.add_option("--png-dir", pngDir, "Writes PNG snapshots into DIR (made when missing)");
    // Zero is allowed and makes a snapshot of every frame, since the next one is then due
    // immediately.
    app.add_option("--png-every", pngEvery, "Seconds between snapshots (default 1)")
        ->check(tool::within(0, 1e9));
    app.add_option("--png-scale", pngScale, "Snapshots at 1/N of the size (default 1)")
        ->check(CLI::Range(1, 64));
    app.add_option("--seconds", seconds, "Stops after S seconds (default: until Ctrl-C)")
        ->check(tool::within(0, 1e9));
    app.add_option("--frames", frameLimit, "Stops after N frames (default: no limit)")
        ->check(tool::within(0, 1e15));
    app.add_option("--wait", wait, "How long to wait for the camera to come up, in seconds (default 5)")
        ->check(tool::within(0, 3600));
    return commandLine.parse(argc, argv);
}

// Watches the camera until a stop request, a limit or a failure.
int watch(const Settings& settings) {
    ToolSupport::handleStopSignals();
    const VirtualCameraExtension::VoveveConfiguration configuration;
    const auto& [y4mPath, y4mScale, pngDir, pngEvery, pngScale, seconds, frameLimit, wait] = settings;
    // Messages go to standard error when the recording goes to standard output.
    std::FILE* say = y4mPath == "-" ? stderr : stdout;
    // Stays null when no recording is wanted; the loop tests it before each write.
    std::FILE* y4mFile = nullptr;
    if (y4mPath == "-") {
        y4mFile = stdout;
    } else if (!y4mPath.empty() && !(y4mFile = std::fopen(y4mPath.c_str(), "wb"))) {
        std::fprintf(stderr, "camera-viewer: cannot write %s: %s\n", y4mPath.c_str(), std::strerror(errno));
        return 1;
    }
    FrameFiles::Y4MWriter y4m(y4mFile, static_cast<int>(configuration.frameRate()));
    // An existing directory is accepted. A failure throws and reaches runGuarded in main, before
    // the camera has been contacted.
    if (!pngDir.empty()) std::filesystem::create_directories(pngDir);

    ScopedCMIOHostBackend host(CMIOSocketHostBackend::make());
    const auto camera = ToolSupport::findCamera(configuration.deviceUUID(), configuration.sourceStreamName(),
                                                std::chrono::milliseconds(static_cast<int>(wait * 1000)));
    if (!camera) {
        std::fprintf(stderr, "camera-viewer: %s\n", ToolSupport::noCamera().c_str());
        return 1;
    }
    // The callback receives this object's address, so it has to outlive the running stream. It
    // lives on this frame, and the stream is stopped at the end of the function before it goes
    // away.
    Arrivals arrivals;
    CMSimpleQueueRef queue;
    // The queue and callback are in place before the stream starts, so the first frame already
    // finds both.
    if (const OSStatus status = CMIOStreamCopyBufferQueue(camera->stream, &queueAltered, &arrivals, &queue)) {
        std::fprintf(stderr, "camera-viewer: cannot take the stream's queue (%s)\n",
                     statusText(status).c_str());
        return 1;
    }
    if (const OSStatus status = CMIODeviceStartStream(camera->device, camera->stream)) {
        std::fprintf(stderr, "camera-viewer: cannot start the stream (%s)\n", statusText(status).c_str());
        return 1;
    }
    // The process number lets this viewer be recognised in the list that "camera-ctl clients"
    // prints.
    std::fprintf(say, "viewer: watching the camera (process %d)\n", static_cast<int>(getpid()));
    std::fflush(say);

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::uint64_t received = 0, landing = 0, produced = 0, snapshots = 0;
    // Zero means a snapshot is due now, so the first frame gets one.
    double nextSnapshot = 0;
    // The starting value matches neither kind, so the first frame is announced as a change
    // whatever it shows.
    int lastKind = -1;  // 0 landing, 1 producer
    bool failed = false;
    ToolSupport::OutageWatch outage(camera->stream);
    // The wait inside is bounded to 100 ms, so a stop request, the time limit and an outage are
    // noticed even when no frames arrive.
    while (!ToolSupport::stopRequested() && !failed) {
        if (seconds > 0 && elapsed() >= seconds) break;
        if (frameLimit > 0 && received >= frameLimit) break;
        if (const auto change = outage.check()) {
            std::fprintf(say, "viewer: %6.2f s  %s\n", elapsed(), change->c_str());
            std::fflush(say);
        }
        {
            // The inner braces release the lock before frames are processed; holding it through
            // the file writes would block the callback.
            std::unique_lock lock(arrivals.mutex);
            // Returns at once when the flag is already up, so an arrival during the previous round
            // is not slept through.
            arrivals.changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return arrivals.pending; });
            // Cleared before the queue is emptied. A frame that comes in during the emptying
            // raises it again and the next wait returns immediately; clearing afterwards could
            // wipe out that signal.
            arrivals.pending = false;
        }
        // One wake-up may stand for several frames, so this takes them until the queue has no
        // more.
        while (auto sample = queue->dequeue()) {
            auto& pixels = *sample->imageBuffer();
            ++received;
            const auto counter = TestPattern::frameIndex(pixels);
            // The picture is told apart by its content alone: a readable pattern counter means a
            // producer, and a picture without one counts as the landing image.
            const int kind = counter ? 1 : 0;
            ++(kind ? produced : landing);
            if (kind != lastKind) {
                if (kind) {
                    std::fprintf(say, "viewer: %6.2f s  producer frames arrive (pattern frame %u)\n",
                                 elapsed(), *counter);
                } else {
                    std::fprintf(say, "viewer: %6.2f s  the camera shows its landing image\n", elapsed());
                }
                std::fflush(say);
                lastKind = kind;
                nextSnapshot = 0;  // every change of picture gets a snapshot
            }
            // Each frame is recorded, whatever the snapshot timing. The break leaves only the
            // inner loop; the failed flag is what ends the outer one and sets the exit code.
            if (y4mFile && !y4m.write(FrameFiles::picture(pixels, y4mScale))) {
                std::fprintf(stderr, "camera-viewer: the recording stops: %s\n", y4m.problem().c_str());
                failed = true;
                break;
            }
            if (!pngDir.empty() && elapsed() >= nextSnapshot) {
                // Counted from now, not from the time that was due. With an interval of 1, a
                // snapshot at 0.03 s makes the next due at 1.03 s, and a long stall is followed by
                // one snapshot instead of a burst.
                nextSnapshot = elapsed() + pngEvery;
                // The longest name fits with room to spare: a 20-digit snapshot number and a
                // 10-digit pattern frame give 53 characters.
                char name[96];
                if (kind) {
                    std::snprintf(name, sizeof name, "snapshot-%04llu-producer-%u.png",
                                  static_cast<unsigned long long>(snapshots), *counter);
                } else {
                    std::snprintf(name, sizeof name, "snapshot-%04llu-landing.png",
                                  static_cast<unsigned long long>(snapshots));
                }
                // Raised before the write, so a number is used up even when its file fails and
                // names do not repeat within a run.
                ++snapshots;
                const auto problem =
                    FrameFiles::writePng(pngDir + "/" + name, FrameFiles::picture(pixels, pngScale));
                // A failed snapshot is reported and the watch goes on, unlike a failed recording,
                // which ends it.
                if (!problem.empty()) std::fprintf(stderr, "camera-viewer: %s\n", problem.c_str());
            }
            // Repeats the limit of the outer loop so that a full queue cannot overshoot it: with a
            // limit of 10 and 15 frames waiting, exactly 10 are taken.
            if (frameLimit > 0 && received >= frameLimit) break;
        }
    }
    CMIODeviceStopStream(camera->device, camera->stream);
    // Standard output belongs to the process and is left open; only a file opened here is closed.
    if (y4mFile && y4mFile != stdout) std::fclose(y4mFile);
    std::fprintf(say, "viewer: received %llu frames (%llu landing image, %llu producer), %llu snapshots\n",
                 static_cast<unsigned long long>(received), static_cast<unsigned long long>(landing),
                 static_cast<unsigned long long>(produced), static_cast<unsigned long long>(snapshots));
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (const auto code = readCommandLine(argc, argv, settings)) return *code;
    return tool::runGuarded("camera-viewer", [&] { return watch(settings); });
}
