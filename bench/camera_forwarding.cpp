// Frame forwarding of the camera extension, in virtual time on one thread, so that the CPU time of an
// iteration is the whole road of one frame: the timer tick, the consume from the producer's queue, its
// completion, the send to the viewer's queue and the acknowledgement. The peer is the bare queue work of
// that road (producer queue in and out, viewer queue in and out) without the extension.
// Goals: 0 pixel bytes copied; at most 5 us of CPU per frame; 1800 ticks in 60 s at 30 frames a second;
// no ticks while no viewer watches.
#include <benchmark/benchmark.h>

#include <cmath>

#include "CameraExtension/ExtensionEntry.h"
#include "Platform/cmio/inprocess/InProcessCMIO.h"
#include "Platform/runtime/TaskEnvironment.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 30);

class Camera {
  public:
    Camera() {
        previousSink_ =
            platform::setOSLogSink([](const platform::OSLogger&, platform::OSLogType, const std::string&) {});
        previousHost_ = CMIOSetExtensionServiceHost(system);
        DeviceSource::Options options;
        options.resourceFolders = {CAMERA_LANDING_PAGE_FOLDER};
        camera =
            ExtensionEntry::start(std::make_shared<VirtualCameraExtension::VoveveConfiguration>(), options);
        env.runUntilIdle();
    }
    ~Camera() {
        camera.reset();
        CMIOSetExtensionServiceHost(previousHost_);
        platform::setOSLogSink(std::move(previousSink_));
    }

    struct Session {
        std::shared_ptr<CMIOHostBackend> backend;
        CMSimpleQueueRef queue;
    };
    Session join(std::int32_t pid, CMIOStreamID stream) {
        Session session{system->connectHost(pid), nullptr};
        session.backend->copyBufferQueue(stream, nullptr, nullptr, session.queue);
        session.backend->startStream(camera->deviceSource()->device()->objectID(), stream);
        env.runUntilIdle();
        return session;
    }
    CMIOStreamID source() { return camera->deviceSource()->streamSource()->stream()->objectID(); }
    CMIOStreamID sink() { return camera->deviceSource()->streamSink()->stream()->objectID(); }

    rt::TaskEnvironment env;
    std::shared_ptr<InProcessCMIO> system = InProcessCMIO::make();
    std::shared_ptr<ProviderSource> camera;

  private:
    platform::OSLogSink previousSink_;
    std::shared_ptr<CMIOExtensionServiceHost> previousHost_;
};

CMSampleBufferRef producedFrame() {
    CVPixelBufferRef pixels;
    CVPixelBufferCreate(1920, 1080, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &pixels);
    CMVideoFormatDescriptionRef description;
    CMVideoFormatDescriptionCreateForImageBuffer(pixels, &description);
    CMSampleBufferRef sample;
    CMSampleBufferCreateReadyWithImageBuffer(pixels, description, CMSampleTimingInfo{}, &sample);
    return sample;
}

void Camera_ForwardOneFrame(benchmark::State& state) {
    Camera camera;
    auto viewer = camera.join(501, camera.source());
    auto producer = camera.join(900, camera.sink());
    while (viewer.queue->dequeue()) {
    }
    const auto sample = producedFrame();
    double copied = 0;
    std::int64_t missing = 0;
    for (auto _ : state) {
        producer.queue->enqueue(sample);
        camera.env.advance(kFrameInterval);
        const auto received = viewer.queue->dequeue();
        if (!received) {
            ++missing;
        } else if (received != sample || received->imageBuffer() != sample->imageBuffer()) {
            copied += static_cast<double>(sample->imageBuffer()->dataSize());
        }
    }
    state.counters["pixel_bytes_copied_per_frame"] = copied / static_cast<double>(state.iterations());
    state.counters["frames_missing"] = static_cast<double>(missing);
}
BENCHMARK(Camera_ForwardOneFrame)->Unit(benchmark::kMicrosecond);

// The peer: the queue work of the same road without the extension.
void Peer_QueuesOnly(benchmark::State& state) {
    CMSimpleQueueRef sinkQueue, viewerQueue;
    CMSimpleQueueCreate(2, &sinkQueue);
    CMSimpleQueueCreate(8, &viewerQueue);
    const auto sample = producedFrame();
    for (auto _ : state) {
        sinkQueue->enqueue(sample);
        viewerQueue->enqueue(sinkQueue->dequeue());
        benchmark::DoNotOptimize(viewerQueue->dequeue());
    }
}
BENCHMARK(Peer_QueuesOnly)->Unit(benchmark::kMicrosecond);

void Camera_TicksInAMinute(benchmark::State& state) {
    for (auto _ : state) {
        Camera camera;
        auto viewer = camera.join(501, camera.source());
        const auto before = camera.camera->deviceSource()->tickCount();
        camera.env.advance(60s);
        const auto ticks = static_cast<double>(camera.camera->deviceSource()->tickCount() - before);
        state.counters["ticks"] = ticks;
        state.counters["tick_error_percent"] = std::abs(ticks - 1800.0) / 1800.0 * 100.0;
    }
}
BENCHMARK(Camera_TicksInAMinute)->Iterations(1)->Unit(benchmark::kMillisecond);

void Camera_NoViewersForAMinute(benchmark::State& state) {
    for (auto _ : state) {
        Camera camera;
        auto producer = camera.join(900, camera.sink());
        auto viewer = camera.join(501, camera.source());
        viewer.backend.reset();  // one viewer came and went: the timer is gone again
        camera.env.runUntilIdle();
        const auto before = camera.camera->deviceSource()->tickCount();
        camera.env.advance(60s);
        state.counters["ticks_without_viewers"] =
            static_cast<double>(camera.camera->deviceSource()->tickCount() - before);
        state.counters["frame_timer_running"] = camera.camera->deviceSource()->state().timerRunning ? 1 : 0;
    }
}
BENCHMARK(Camera_NoViewersForAMinute)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
