// camera-producer: feeds the virtual camera a moving test pattern with a frame counter ('420v', the
// camera's configured size and frame rate unless told otherwise) through the producer connector, over the
// camera's socket. A buffer is drawn again only once the camera released it.
// Its options: `camera-producer --help`.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "CameraExtensionCommon/CameraConfiguration.h"
#include "CameraExtensionHost/Connector.h"
#include "CameraExtensionHost/tools/TestPattern.h"
#include "CameraExtensionHost/tools/ToolSupport.h"
#include "CommandLine/ToolCommandLine.h"
#include "Platform/cmio/socket/SocketHostBackend.h"
#include "Platform/foundation/EscapedText.h"

namespace {

// Both functions below unpack this struct by position with structured bindings, so reordering
// members of like type would swap their meaning without a compile error. Zero in seconds or frames
// means no limit; size and rate are placeholders until the command line is read.
struct Settings {
    double fps = 0;
    std::size_t width = 0, height = 0;
    double seconds = 0;
    std::uint64_t frames = 0;
    double grace = 0;
    bool hasGrace = false;
    double wait = 5;
    bool logLines = false, printBuffers = false;
};

// Reads the command line into `settings`; the exit code when the program ends here.
std::optional<int> readCommandLine(int argc, char** argv, Settings& settings) {
    const VirtualCameraExtension::VoveveConfiguration configuration;
    tool::ToolCommandLine commandLine({
        .name = "camera-producer",
        .purpose =
            "Feeds the running virtual camera a moving test pattern with a frame counter ('420v') through "
            "the producer connector, as the main application does, until Ctrl-C or its limit.",
        .synopsis =
            "[--seconds S] [--frames N] [--fps F] [--width W --height H] [--grace S] [--wait S] [--log] "
            "[--print-buffers]",
        .example =
            "camera-producer --seconds 5    feeds the camera for five seconds at its own size and rate\n"
            "camera-producer --fps 60 --width 1280 --height 720",
    });
    auto& app = commandLine.app();
    // These names are references into the caller's settings, so the parser writes its results
    // straight there.
    auto& [fps, width, height, seconds, frames, grace, hasGrace, wait, logLines, printBuffers] = settings;
    // The camera's own rate and size are stored before the options are registered and parsed. An
    // option that is not given leaves its variable alone, so these stay as the defaults.
    fps = static_cast<double>(configuration.frameRate());
    width = static_cast<std::size_t>(configuration.resolution().width);
    height = static_cast<std::size_t>(configuration.resolution().height);
    const auto maxSide = static_cast<std::size_t>(kCVPixelBufferMaximumDimension);
    app.add_option("--seconds", seconds, "Stops after S seconds (default: until Ctrl-C)")
        ->check(tool::within(0, 1e9));
    app.add_option("--frames", frames, "Stops after N frames (default: no limit)")
        ->check(tool::within(0, 1e15));
    // The lower bound also keeps the frame interval finite, since it is computed as 1 / fps: 0.01
    // gives 100 seconds between frames and 240 gives about 4.2 ms.
    app.add_option("--fps", fps, "Frames a second (default: the camera's rate)")
        ->check(tool::within(0.01, 240));
    app.add_option("--width", width, "Frame width (default: the camera's)")
        ->check(CLI::Range(std::size_t{1}, maxSide));
    app.add_option("--height", height, "Frame height (default: the camera's)")
        ->check(CLI::Range(std::size_t{1}, maxSide));
    // The option is kept because a grace period of 0 is a legitimate request and cannot be told
    // from the default by its value.
    auto* graceOption =
        app.add_option("--grace", grace, "Sets the camera's disconnect grace period to S seconds first")
            ->check(tool::within(0, 86400));
    app.add_option("--wait", wait, "How long to wait for the camera to come up, in seconds (default 5)")
        ->check(tool::within(0, 3600));
    app.add_flag("--log", logLines, "Prints the camera's log lines as they come");
    app.add_flag("--print-buffers", printBuffers,
                 "Names the shared memory of each buffer it makes (its inode)");
    if (const auto code = commandLine.parse(argc, argv)) return code;
    // The count is meaningful only after parsing, so this has to follow the parse call.
    hasGrace = graceOption->count() > 0;
    return std::nullopt;
}

// Feeds the camera until a stop request or a limit.
int produce(const Settings& settings) {
    ToolSupport::handleStopSignals();
    const VirtualCameraExtension::VoveveConfiguration configuration;
    const auto& [fps, width, height, seconds, frames, grace, hasGrace, wait, logLines, printBuffers] =
        settings;
    ScopedCMIOHostBackend host(CMIOSocketHostBackend::make());
    // A producer needs the sink stream, the one the camera takes frames from; the viewer looks up
    // the source stream of the same device.
    const auto camera = ToolSupport::findCamera(configuration.deviceUUID(), configuration.sinkStreamName(),
                                                std::chrono::milliseconds(static_cast<int>(wait * 1000)));
    if (!camera) {
        std::fprintf(stderr, "camera-producer: %s\n", ToolSupport::noCamera().c_str());
        return 1;
    }
    // Declared outside the try block because the feeding loop and the final stop use it as well.
    std::shared_ptr<Connector> connector;
    try {
        // Stays an empty handler unless --log was given, and is passed to the connector either
        // way.
        LogListener::Handler log;
        if (logLines)
            log = [](const std::string& line) {
                std::printf("camera log: %s\n", platform::escapeControlCharacters(line).c_str());
            };
        connector = Connector::make(connectorConfiguration(configuration), nullptr, log, nullptr);
        // The grace period is set before the stream starts, so a refusal ends the program before
        // any frame has been sent. A status of 0 means the camera accepted it.
        if (hasGrace) {
            if (const OSStatus status =
                    connector->setDisconnectGracePeriod(std::chrono::duration<double>(grace))) {
                std::fprintf(stderr, "camera-producer: the camera refused the grace period of %g s (%s)\n",
                             grace, statusText(status).c_str());
                return 1;
            }
        }
        connector->startStream();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "camera-producer: %s\n", ToolSupport::describe(error).c_str());
        return 1;
    }
    std::printf("producer: feeding the camera %zux%zu at %g fps\n", width, height, fps);
    std::fflush(stdout);

    // Holds one reference to each buffer made, which is what the use count test in the loop relies
    // on. It starts empty and grows only when no existing buffer is free.
    std::vector<CVPixelBufferRef> pool;
    // A turn that gets past the limits adds to one of these four, unless a failure ends the loop:
    // sent, refused by a full queue, lost in an outage, or skipped for want of a buffer.
    std::uint64_t sent = 0, refused = 0, lost = 0, waited = 0;
    ToolSupport::OutageWatch outage(camera->stream);
    const auto interval = std::chrono::duration<double>(1.0 / fps);
    const auto start = std::chrono::steady_clock::now();
    // The index counts turns, not frames sent. It advances on skipped and refused turns too, so
    // the pattern's counter keeps pace with the clock and shows gaps where frames were dropped.
    for (std::uint64_t index = 0; !ToolSupport::stopRequested(); ++index) {
        // Each due time is computed from the start instead of from the previous turn, so small
        // delays do not add up. At 25 fps, index 50 is due 2 seconds after the start; a late loop
        // does not sleep until it has caught up.
        const auto due =
            start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval * index);
        std::this_thread::sleep_until(due);
        // Checked after the sleep, so the turn due exactly at the limit sends nothing. At 10 fps
        // with a limit of 1 second, turns 0 to 9 can send and turn 10 ends the loop.
        if (seconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(seconds))
            break;
        // Only frames the queue accepted count towards the limit, so refused or skipped turns make
        // the run longer.
        if (frames > 0 && sent >= frames) break;
        // Runs before this turn's enqueue because the choice between lost and refused below reads
        // the state this check leaves behind.
        if (const auto change = outage.check()) {
            std::printf("producer: %s\n", change->c_str());
            std::fflush(stdout);
        }
        // A buffer is free once only the pool holds it: the camera released every frame made of it.
        CVPixelBufferRef buffer;
        for (auto& candidate : pool) {
            // Taking the candidate adds a second reference for the rest of this turn. The variable
            // goes out of scope when the turn ends, and the count falls back to 1 once the
            // camera's side has let go as well.
            if (candidate.use_count() == 1) {
                buffer = candidate;
                break;
            }
        }
        // At most six buffers are made. With six already in the pool and none free, the turn is
        // skipped, so a slow viewer costs frames and not memory.
        if (!buffer && pool.size() < 6) {
            if (CVPixelBufferCreate(width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                    &buffer) != 0) {
                std::fprintf(stderr, "camera-producer: cannot make a pixel buffer\n");
                return 1;
            }
            pool.push_back(buffer);
            // Printed once per buffer, when it is made. The inode identifies the shared memory
            // behind the descriptor, so reuse of a buffer prints nothing new.
            if (printBuffers) {
                struct stat facts {};
                ::fstat(buffer->fileDescriptor(), &facts);
                std::printf("producer: buffer %llu\n", static_cast<unsigned long long>(facts.st_ino));
                std::fflush(stdout);
            }
        }
        if (!buffer) {
            ++waited;  // every buffer is still held by the camera or a viewer
            continue;
        }
        // Drawing has to finish before the enqueue, as the buffer's memory is shared with the
        // camera. The index is cut to 32 bits, so the number drawn starts again from 0 after 2^32
        // turns.
        TestPattern::draw(*buffer, static_cast<std::uint32_t>(index));
        try {
            connector->enqueuePixelBuffer(buffer);
            // Reached only when the enqueue did not throw. A full queue throws QueueError, which
            // is counted and lets the loop go on, while any other exception ends the feeding.
            ++sent;
        } catch (const Connector::QueueError&) {
            // While the camera is down its queue fills and stays full: those frames are lost to the outage.
            ++(outage.down() ? lost : refused);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "camera-producer: %s\n", ToolSupport::describe(error).c_str());
            break;
        }
    }
    // Has its own try block so that the totals below are still printed when stopping fails, for
    // instance because the camera has gone.
    try {
        connector->stopStream();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "camera-producer: %s\n", ToolSupport::describe(error).c_str());
    }
    std::printf(
        "producer: sent %llu frames (%llu refused by a full queue, %llu lost while the camera was down, "
        "%llu skipped waiting for a buffer)\n",
        static_cast<unsigned long long>(sent), static_cast<unsigned long long>(refused),
        static_cast<unsigned long long>(lost), static_cast<unsigned long long>(waited));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (const auto code = readCommandLine(argc, argv, settings)) return *code;
    return tool::runGuarded("camera-producer", [&] { return produce(settings); });
}
