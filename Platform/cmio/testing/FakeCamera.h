// FakeCamera: a small extension for tests of the host face: a provider with one device, a source stream
// and a sink stream, whose stream sources answer from a table of property values and record what hosts
// did (writes, starts, stops, clients). Published on an InProcessCMIO, it lets host code run against the
// real object model without the camera extension itself.
// Threading: the sources run on the provider's queue (the platform's rule); the table and the records
// are guarded by one mutex, so a test may read and change them from its own thread.
// Lifetime: owns its sources and platform objects; withdraws its provider when destroyed.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/cmio/inprocess/InProcessCMIO.h"

// A provider source that accepts every client, counts connections and disconnections, and has no
// properties of its own.
class AcceptingProviderSource final : public CMIOExtensionProviderSource {
  public:
    void connectClient(const CMIOExtensionClientRef&) override { ++connects_; }
    void disconnectClient(const CMIOExtensionClientRef&) override { ++disconnects_; }
    int connects() const { return connects_; }
    int disconnects() const { return disconnects_; }
    std::set<CMIOExtensionProperty> availableProperties() override { return {}; }
    CMIOExtensionProviderProperties providerProperties(const std::set<CMIOExtensionProperty>&) override {
        return {};
    }
    void setProviderProperties(const CMIOExtensionProviderProperties&) override {}

  private:
    std::atomic<int> connects_{0};
    std::atomic<int> disconnects_{0};
};

class FakeStreamSource final : public CMIOExtensionStreamSource {
  public:
    explicit FakeStreamSource(std::set<CMIOExtensionProperty> available) : available_(std::move(available)) {}

    // The value reads answer for `property` (null: a state without value).
    void setValue(const CMIOExtensionProperty& property, platform::PlistValue value);
    std::vector<CMIOExtensionStreamProperties> writes() const;
    int starts() const;
    int stops() const;
    void refuseAuthorization(bool refuse);
    // The next start throws `error`.
    void failNextStart(platform::PlatformError error);
    // Every property write from now on throws `error` (nothing: writes are taken again).
    void failWrites(std::optional<platform::PlatformError> error);

    std::vector<CMIOExtensionStreamFormat> formats() override { return {}; }
    std::set<CMIOExtensionProperty> availableProperties() override;
    CMIOExtensionStreamProperties streamProperties(
        const std::set<CMIOExtensionProperty>& properties) override;
    void setStreamProperties(const CMIOExtensionStreamProperties& properties) override;
    bool authorizedToStartStream(const CMIOExtensionClientRef& client) override;
    void startStream() override;
    void stopStream() override;

  private:
    mutable std::mutex mutex_;
    std::set<CMIOExtensionProperty> available_;
    std::map<CMIOExtensionProperty, platform::PlistValue> values_;
    std::vector<CMIOExtensionStreamProperties> writes_;
    int starts_ = 0;
    int stops_ = 0;
    bool refuse_ = false;
    std::optional<platform::PlatformError> startError_;
    std::optional<platform::PlatformError> writeError_;
};

class FakeCamera {
  public:
    struct Options {
        std::string deviceName = "Fake Camera";
        platform::UUID deviceUUID = platform::UUID::random();
        std::optional<std::string> legacyDeviceID;
        std::string sourceStreamName = "fake.source";
        std::string sinkStreamName = "fake.sink";
        // Custom properties of the source stream, by name ("4cc_scpi_glob_0000").
        std::set<CMIOExtensionProperty> sourceProperties;
        // The provider's queue (null: its own).
        rt::DispatchQueue* providerQueue = nullptr;
    };

    explicit FakeCamera(Options options);
    ~FakeCamera();

    void publishOn(const std::shared_ptr<InProcessCMIO>& system);

    // Announces a changed value of a source-stream property, as the extension does.
    void announce(const CMIOExtensionProperty& property, std::optional<platform::PlistValue> value);

    CMIODeviceID deviceID() const { return device->objectID(); }
    CMIOStreamID sourceStreamID() const { return sourceStream->objectID(); }
    CMIOStreamID sinkStreamID() const { return sinkStream->objectID(); }

    std::shared_ptr<CMIOExtensionProviderSource> providerSource;
    std::shared_ptr<CMIOExtensionDeviceSource> deviceSource;
    std::shared_ptr<FakeStreamSource> sourceStreamSource;
    std::shared_ptr<FakeStreamSource> sinkStreamSource;
    std::shared_ptr<CMIOExtensionProvider> provider;
    std::shared_ptr<CMIOExtensionDevice> device;
    std::shared_ptr<CMIOExtensionStream> sourceStream;
    std::shared_ptr<CMIOExtensionStream> sinkStream;

  private:
    std::weak_ptr<InProcessCMIO> system_;
};
