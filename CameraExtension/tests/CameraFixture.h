// A camera extension published on an in-process object model, driven from the host face in virtual time:
// viewers and producers are host sessions with their own process identifiers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "CameraExtension/ExtensionEntry.h"
#include "CameraExtensionCommon/Property.h"
#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "Platform/cmio/HostFace.h"
#include "Platform/cmio/inprocess/InProcessCMIO.h"
#include "Platform/coremedia/CFObjects.h"
#include "Platform/coremedia/HostClock.h"
#include "Platform/runtime/TaskEnvironment.h"

// The camera's configuration with the values a test changes.
class TestConfiguration final : public VirtualCameraExtension::VoveveConfiguration {
  public:
    // The overrides below read these fields on each call. A test sets them through the callback of
    // start(), before the camera is created. Pull is the mode inBandLines() relies on.
    LogCollectionMode mode = LogCollectionMode::pull;
    std::int64_t rate = 30;
    std::string asset = "no_producer";

    LogCollectionMode logCollectionMode() const override { return mode; }
    std::int64_t frameRate() const override { return rate; }
    std::string landingPageAssetName() const override { return asset; }
};

// One connected host process: its backend and the buffer queue it obtained for one stream.
// Resetting the backend is how a test makes a producer disconnect; stopStream on it ends only the
// streaming.
struct HostSession {
    std::shared_ptr<CMIOHostBackend> backend;
    CMSimpleQueueRef queue;
};

class CameraFixture : public ::testing::Test {
  protected:
    // The log sink and the service host are both in place before start() creates a camera, so
    // lines logged during its start are captured too. The members are already built when this body
    // runs, so system can be used here.
    CameraFixture() {
        previousSink_ = platform::setOSLogSink(
            [this](const platform::OSLogger&, platform::OSLogType type, const std::string& message) {
                platformLines.push_back(message);
                // A fault is recorded twice, here and in platformLines, so clearing one list
                // leaves the other as it was.
                if (type == platform::OSLogType::fault) faultLines.push_back(message);
            });
        previousHost_ = CMIOSetExtensionServiceHost(system);
    }
    ~CameraFixture() override {
        // The camera goes first, while its host and the log sink are still installed. The sink
        // writes into this object's vectors, so it must be replaced before they are destroyed,
        // which happens after this body.
        camera.reset();
        CMIOSetExtensionServiceHost(previousHost_);
        platform::setOSLogSink(std::move(previousSink_));
    }

    // The callback edits the configuration before the camera sees it. Running until idle then
    // completes the work that the start has queued. A test that wants another configuration resets
    // the camera first and calls this again.
    void start(std::function<void(TestConfiguration&)> change = {}) {
        auto configuration = std::make_shared<TestConfiguration>();
        if (change) change(*configuration);
        camera = ExtensionEntry::start(configuration);
        env.runUntilIdle();
    }
    // Dereferences the camera, so this and the three identifiers below need start() to have run.
    DeviceSource& device() { return *camera->deviceSource(); }
    CMIODeviceID deviceID() { return device().device()->objectID(); }
    CMIOStreamID sourceID() { return device().streamSource()->stream()->objectID(); }
    CMIOStreamID sinkID() { return device().streamSink()->stream()->objectID(); }

    // The queue is obtained before the stream starts, so it is there for the first frame. The
    // first tick comes at once, so the returned queue may already hold a frame; tests that count
    // frames empty it with received() first.
    HostSession viewer(std::int32_t pid) {
        HostSession session{system->connectHost(pid), nullptr};
        EXPECT_EQ(session.backend->copyBufferQueue(sourceID(), nullptr, nullptr, session.queue), 0);
        EXPECT_EQ(session.backend->startStream(deviceID(), sourceID()), 0);
        env.runUntilIdle();
        return session;
    }
    // The same steps on the sink stream. The optional proc gets refCon back when the queue is
    // altered, which lets a test act in the middle of a consume; what refCon points to must
    // therefore outlive the session's use.
    HostSession producer(std::int32_t pid, CMIODeviceStreamQueueAlteredProc proc = nullptr,
                         void* refCon = nullptr) {
        HostSession session{system->connectHost(pid), nullptr};
        EXPECT_EQ(session.backend->copyBufferQueue(sinkID(), proc, refCon, session.queue), 0);
        EXPECT_EQ(session.backend->startStream(deviceID(), sinkID()), 0);
        env.runUntilIdle();
        return session;
    }

    // A small '420v' frame as a producer makes it.
    static CMSampleBufferRef frame() {
        CVPixelBufferRef pixels;
        EXPECT_EQ(CVPixelBufferCreate(64, 36, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &pixels), 0);
        CMVideoFormatDescriptionRef description;
        EXPECT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(pixels, &description), 0);
        CMSampleBufferRef sample;
        // The timing is left at its defaults because tests recognise a frame by its buffer: each
        // call makes a new one, so comparing references tells two frames apart.
        EXPECT_EQ(
            CMSampleBufferCreateReadyWithImageBuffer(pixels, description, CMSampleTimingInfo{}, &sample), 0);
        return sample;
    }

    // Every sample buffer a viewer's queue holds, oldest first; the queue is emptied.
    static std::vector<CMSampleBufferRef> received(const HostSession& session) {
        std::vector<CMSampleBufferRef> samples;
        while (auto sample = session.queue->dequeue()) samples.push_back(sample);
        return samples;
    }

    // The in-band lines not taken yet (pull mode, through the host face), without their time stamps.
    std::vector<std::string> inBandLines() {
        std::vector<std::string> lines;
        const auto logg = CameraExtensionCommon::Property::log.selectorName();
        for (;;) {
            // Each round writes the log property and then reads it, one line per round. A missing
            // value counts as empty and ends the loop.
            EXPECT_EQ(CMIOObject::setStringProperty(sourceID(), "any", logg), 0);
            const auto line = CMIOObject::stringProperty(sourceID(), logg).value_or("");
            if (line.empty()) return lines;
            // The first 25 characters are the stamp. A line shorter than that would make substr
            // throw and end the test.
            lines.push_back(line.substr(25));
        }
    }
    // Compares whole lines, so a text that is only part of a line does not match; count() does the
    // same.
    static bool contains(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static long count(const std::vector<std::string>& lines, const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    }

    // Declaration order matters: members are built from here downwards and destroyed in reverse.
    // The environment thus outlives the object model and the camera, and system exists before host
    // connects to it.
    rt::TaskEnvironment env;
    std::shared_ptr<InProcessCMIO> system = InProcessCMIO::make();
    // The host that the CMIOObject calls go through. Its process identifier, 100, differs from the
    // ones tests give to viewers and producers.
    ScopedCMIOHostBackend host{system->connectHost(100)};
    std::shared_ptr<ProviderSource> camera;
    std::vector<std::string> platformLines;
    std::vector<std::string> faultLines;

  private:
    platform::OSLogSink previousSink_;
    std::shared_ptr<CMIOExtensionServiceHost> previousHost_;
};
