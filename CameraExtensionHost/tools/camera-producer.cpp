// camera-producer: feeds the virtual camera a moving test pattern with a frame counter ('420v', the
// camera's configured size and frame rate unless told otherwise) through the producer connector, over the
// camera's socket. A buffer is drawn again only once the camera released it.
//   camera-producer [--seconds S] [--frames N] [--fps F] [--width W --height H] [--grace S] [--log]
//                   [--print-buffers]   (names the shared memory of each buffer it makes: its inode)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "CameraExtensionCommon/CameraConfiguration.h"
#include "CameraExtensionHost/Connector.h"
#include "CameraExtensionHost/tools/TestPattern.h"
#include "CameraExtensionHost/tools/ToolSupport.h"
#include "Platform/cmio/socket/SocketHostBackend.h"
#include "Platform/foundation/EscapedText.h"

int main(int argc, char** argv) {
    ToolSupport::handleStopSignals();
    const VirtualCameraExtension::VoveveConfiguration configuration;
    ToolSupport::Options options;
    try {
        options =
            ToolSupport::parse(argc, argv, {"seconds", "frames", "fps", "width", "height", "grace", "wait"});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "camera-producer: %s\n", error.what());
        return 2;
    }
    const double fps = options.number("fps", static_cast<double>(configuration.frameRate()));
    const auto width = static_cast<std::size_t>(options.number("width", configuration.resolution().width));
    const auto height = static_cast<std::size_t>(options.number("height", configuration.resolution().height));
    const double seconds = options.number("seconds", 0);
    const auto frames = static_cast<std::uint64_t>(options.number("frames", 0));
    if (fps <= 0 || fps > 240) {
        std::fprintf(stderr, "camera-producer: --fps must lie in (0, 240]\n");
        return 2;
    }

    ScopedCMIOHostBackend host(CMIOSocketHostBackend::make());
    if (!ToolSupport::findCamera(
            configuration.deviceUUID(), configuration.sinkStreamName(),
            std::chrono::milliseconds(static_cast<int>(options.number("wait", 5) * 1000)))) {
        std::fprintf(stderr, "camera-producer: no camera is running\n");
        return 1;
    }
    std::shared_ptr<Connector> connector;
    try {
        LogListener::Handler log;
        if (options.has("log"))
            log = [](const std::string& line) {
                std::printf("camera log: %s\n", platform::escapeControlCharacters(line).c_str());
            };
        connector = Connector::make(connectorConfiguration(configuration), nullptr, log, nullptr);
        if (options.has("grace")) connector->setDisconnectGracePeriod(options.number("grace", 0));
        connector->startStream();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "camera-producer: %s\n", error.what());
        return 1;
    }
    std::printf("producer: feeding the camera %zux%zu at %g fps\n", width, height, fps);
    std::fflush(stdout);

    std::vector<CVPixelBufferRef> pool;
    std::uint64_t sent = 0, refused = 0, waited = 0;
    const auto interval = std::chrono::duration<double>(1.0 / fps);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t index = 0; !ToolSupport::stopRequested(); ++index) {
        const auto due =
            start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval * index);
        std::this_thread::sleep_until(due);
        if (seconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(seconds))
            break;
        if (frames > 0 && sent >= frames) break;
        // A buffer is free once only the pool holds it: the camera released every frame made of it.
        CVPixelBufferRef buffer;
        for (auto& candidate : pool) {
            if (candidate.use_count() == 1) {
                buffer = candidate;
                break;
            }
        }
        if (!buffer && pool.size() < 6) {
            if (CVPixelBufferCreate(width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                    &buffer) != 0) {
                std::fprintf(stderr, "camera-producer: cannot make a pixel buffer\n");
                return 1;
            }
            pool.push_back(buffer);
            if (options.has("print-buffers")) {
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
        TestPattern::draw(*buffer, static_cast<std::uint32_t>(index));
        try {
            connector->enqueuePixelBuffer(buffer);
            ++sent;
        } catch (const Connector::QueueError&) {
            ++refused;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "camera-producer: %s\n", error.what());
            break;
        }
    }
    try {
        connector->stopStream();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "camera-producer: %s\n", error.what());
    }
    std::printf(
        "producer: sent %llu frames (%llu refused by a full queue, %llu skipped waiting for a buffer)\n",
        static_cast<unsigned long long>(sent), static_cast<unsigned long long>(refused),
        static_cast<unsigned long long>(waited));
    return 0;
}
