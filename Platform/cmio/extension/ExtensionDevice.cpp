#include "Platform/cmio/extension/ExtensionDevice.h"

#include <algorithm>

namespace {

platform::PlatformError extensionError(std::int64_t code, const char* message) {
    return platform::PlatformError(kCMIOExtensionErrorDomain, code,
                                   {{platform::kNSLocalizedDescriptionKey, message}});
}

std::mutex serviceHostMutex;
std::shared_ptr<CMIOExtensionServiceHost>& installedServiceHost() {
    static std::shared_ptr<CMIOExtensionServiceHost> host;
    return host;
}

}  // namespace

std::shared_ptr<CMIOExtensionDevice> CMIOExtensionDevice::make(
    std::string localizedName, platform::UUID deviceID, std::optional<std::string> legacyDeviceID,
    std::weak_ptr<CMIOExtensionDeviceSource> source) {
    return std::shared_ptr<CMIOExtensionDevice>(new CMIOExtensionDevice(
        std::move(localizedName), deviceID, std::move(legacyDeviceID), std::move(source)));
}

CMIOExtensionDevice::CMIOExtensionDevice(std::string localizedName, platform::UUID deviceID,
                                         std::optional<std::string> legacyDeviceID,
                                         std::weak_ptr<CMIOExtensionDeviceSource> source)
    : localizedName_(std::move(localizedName)),
      deviceID_(deviceID),
      legacyDeviceID_(std::move(legacyDeviceID)),
      source_(std::move(source)),
      objectID_(CMIONextObjectID()) {}

void CMIOExtensionDevice::addStream(const std::shared_ptr<CMIOExtensionStream>& stream) {
    if (!stream) throw extensionError(kCMIOHardwareIllegalOperationError, "No stream to add.");
    if (stream->device())
        throw extensionError(kCMIOHardwareIllegalOperationError, "The stream is already on a device.");
    {
        std::lock_guard lock(mutex_);
        streams_.push_back(stream);
    }
    stream->setDevice(shared_from_this());
}

void CMIOExtensionDevice::removeStream(const std::shared_ptr<CMIOExtensionStream>& stream) {
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
}

std::vector<std::shared_ptr<CMIOExtensionStream>> CMIOExtensionDevice::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<CMIOExtensionStream> CMIOExtensionDevice::stream(CMIOObjectID id) const {
    std::lock_guard lock(mutex_);
    for (const auto& each : streams_) {
        if (each->objectID() == id) return each;
    }
    return nullptr;
}

std::shared_ptr<CMIOExtensionProvider> CMIOExtensionDevice::provider() const {
    std::lock_guard lock(mutex_);
    return provider_.lock();
}

void CMIOExtensionDevice::setProvider(const std::shared_ptr<CMIOExtensionProvider>& provider) {
    std::lock_guard lock(mutex_);
    provider_ = provider;
}

std::shared_ptr<CMIOExtensionServiceHost> CMIOSetExtensionServiceHost(
    std::shared_ptr<CMIOExtensionServiceHost> host) {
    std::lock_guard lock(serviceHostMutex);
    std::swap(installedServiceHost(), host);
    return host;
}

std::shared_ptr<CMIOExtensionProvider> CMIOExtensionProvider::make(
    std::weak_ptr<CMIOExtensionProviderSource> source, rt::DispatchQueue* clientQueue) {
    return std::shared_ptr<CMIOExtensionProvider>(new CMIOExtensionProvider(std::move(source), clientQueue));
}

CMIOExtensionProvider::CMIOExtensionProvider(std::weak_ptr<CMIOExtensionProviderSource> source,
                                             rt::DispatchQueue* clientQueue)
    : source_(std::move(source)), objectID_(CMIONextObjectID()) {
    if (!clientQueue) ownQueue_ = std::make_unique<rt::DispatchQueue>("CMIOExtensionProvider");
    queue_ = clientQueue ? clientQueue : ownQueue_.get();
}

void CMIOExtensionProvider::startService(const std::shared_ptr<CMIOExtensionProvider>& provider) {
    std::shared_ptr<CMIOExtensionServiceHost> host;
    {
        std::lock_guard lock(serviceHostMutex);
        host = installedServiceHost();
    }
    if (!host)
        throw extensionError(kCMIOHardwareNotRunningError, "No camera service to publish the provider.");
    if (!provider) throw extensionError(kCMIOHardwareIllegalOperationError, "No provider to publish.");
    host->publish(provider);
}

void CMIOExtensionProvider::addDevice(const std::shared_ptr<CMIOExtensionDevice>& device) {
    if (!device) throw extensionError(kCMIOHardwareIllegalOperationError, "No device to add.");
    if (device->provider())
        throw extensionError(kCMIOHardwareIllegalOperationError, "The device is already added.");
    {
        std::lock_guard lock(mutex_);
        devices_.push_back(device);
    }
    device->setProvider(shared_from_this());
}

void CMIOExtensionProvider::removeDevice(const std::shared_ptr<CMIOExtensionDevice>& device) {
    std::lock_guard lock(mutex_);
    std::erase(devices_, device);
}

std::vector<std::shared_ptr<CMIOExtensionDevice>> CMIOExtensionProvider::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

std::shared_ptr<CMIOExtensionServiceLink> CMIOExtensionProvider::link() const {
    std::lock_guard lock(mutex_);
    return link_.lock();
}

void CMIOExtensionProvider::setLink(std::weak_ptr<CMIOExtensionServiceLink> link) {
    std::lock_guard lock(mutex_);
    link_ = std::move(link);
}
