#include "Platform/cmio/testing/FakeCamera.h"

namespace {

class FakeDeviceSource final : public CMIOExtensionDeviceSource {
  public:
    std::set<CMIOExtensionProperty> availableProperties() override { return {}; }
    CMIOExtensionDeviceProperties deviceProperties(const std::set<CMIOExtensionProperty>&) override {
        return {};
    }
    void setDeviceProperties(const CMIOExtensionDeviceProperties&) override {}
};

}  // namespace

void FakeStreamSource::setValue(const CMIOExtensionProperty& property, platform::PlistValue value) {
    std::lock_guard lock(mutex_);
    values_[property] = std::move(value);
}

std::vector<CMIOExtensionStreamProperties> FakeStreamSource::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

int FakeStreamSource::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

int FakeStreamSource::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

void FakeStreamSource::refuseAuthorization(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
}

void FakeStreamSource::failNextStart(platform::PlatformError error) {
    std::lock_guard lock(mutex_);
    startError_ = std::move(error);
}

void FakeStreamSource::failWrites(std::optional<platform::PlatformError> error) {
    std::lock_guard lock(mutex_);
    writeError_ = std::move(error);
}

std::set<CMIOExtensionProperty> FakeStreamSource::availableProperties() {
    std::lock_guard lock(mutex_);
    return available_;
}

CMIOExtensionStreamProperties FakeStreamSource::streamProperties(
    const std::set<CMIOExtensionProperty>& properties) {
    std::lock_guard lock(mutex_);
    CMIOExtensionStreamProperties answer;
    for (const auto& property : properties) {
        auto found = values_.find(property);
        if (found == values_.end()) continue;
        if (found->second.isNull()) {
            answer.setState(property, {});
        } else {
            answer.setValue(property, found->second);
        }
    }
    return answer;
}

void FakeStreamSource::setStreamProperties(const CMIOExtensionStreamProperties& properties) {
    std::lock_guard lock(mutex_);
    if (writeError_) throw *writeError_;
    writes_.push_back(properties);
    for (const auto& [property, state] : properties.propertiesDictionary) {
        if (state.value) values_[property] = *state.value;
    }
}

bool FakeStreamSource::authorizedToStartStream(const CMIOExtensionClientRef&) {
    std::lock_guard lock(mutex_);
    return !refuse_;
}

void FakeStreamSource::startStream() {
    std::lock_guard lock(mutex_);
    if (startError_) {
        auto error = std::move(*startError_);
        startError_.reset();
        throw error;
    }
    ++starts_;
}

void FakeStreamSource::stopStream() {
    std::lock_guard lock(mutex_);
    ++stops_;
}

FakeCamera::FakeCamera(Options options)
    : providerSource(std::make_shared<AcceptingProviderSource>()),
      deviceSource(std::make_shared<FakeDeviceSource>()),
      sourceStreamSource(std::make_shared<FakeStreamSource>(options.sourceProperties)),
      sinkStreamSource(
          std::make_shared<FakeStreamSource>(std::set{CMIOExtensionPropertyStreamSinkBufferQueueSize})) {
    sinkStreamSource->setValue(CMIOExtensionPropertyStreamSinkBufferQueueSize, std::int64_t{2});
    provider = CMIOExtensionProvider::make(providerSource, options.providerQueue);
    device = CMIOExtensionDevice::make(options.deviceName, options.deviceUUID, options.legacyDeviceID,
                                       deviceSource);
    sourceStream = CMIOExtensionStream::make(options.sourceStreamName, platform::UUID::random(),
                                             CMIOExtensionStreamDirection::source,
                                             CMIOExtensionStreamClockType::hostTime, sourceStreamSource);
    sinkStream = CMIOExtensionStream::make(options.sinkStreamName, platform::UUID::random(),
                                           CMIOExtensionStreamDirection::sink,
                                           CMIOExtensionStreamClockType::hostTime, sinkStreamSource);
    device->addStream(sourceStream);
    device->addStream(sinkStream);
    provider->addDevice(device);
}

FakeCamera::~FakeCamera() {
    if (auto system = system_.lock()) system->withdraw(provider);
}

void FakeCamera::publishOn(const std::shared_ptr<InProcessCMIO>& system) {
    system_ = system;
    system->publish(provider);
}

void FakeCamera::announce(const CMIOExtensionProperty& property, std::optional<platform::PlistValue> value) {
    if (value) sourceStreamSource->setValue(property, *value);
    sourceStream->notifyPropertiesChanged({{property, CMIOExtensionPropertyState{std::move(value)}}});
}
