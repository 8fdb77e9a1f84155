#include "CameraExtension/ProviderSource.h"

using CameraExtensionCommon::Configuration;

namespace {

// The localized description of whatever the making of the device source threw.
std::string describe(const std::exception& error) {
    if (const auto* base = dynamic_cast<const BaseError*>(&error)) return base->localizedDescription();
    if (const auto* platformError = dynamic_cast<const platform::PlatformError*>(&error))
        return platformError->localizedDescription();
    return error.what();
}

}  // namespace

std::shared_ptr<ProviderSource> ProviderSource::make(std::shared_ptr<const Configuration> configuration,
                                                     rt::DispatchQueue* clientQueue,
                                                     DeviceSource::Options options) {
    platform::OSLogger logger(configuration->logSubsystem(), configuration->logCategory());
    auto source = std::shared_ptr<ProviderSource>(new ProviderSource(logger));
    try {
        source->deviceSource_ = DeviceSource::make(std::move(configuration), logger, std::move(options));
    } catch (const std::exception& error) {
        source->fail("Failed starting camera extension: " + describe(error));
    }
    if (!source->deviceSource_->device()) {
        source->fail("Failed starting camera extension, because device is nil.");
    }
    source->provider_ = CMIOExtensionProvider::make(source, clientQueue);
    try {
        source->provider_->addDevice(source->deviceSource_->device());
    } catch (const std::exception& error) {
        source->fail("Failed starting camera extension: " + describe(error));
    }
    return source;
}

void ProviderSource::fail(const std::string& message) const {
    logger_.log(platform::OSLogType::fault, message);
    throw StartFailure(message);
}

CMIOExtensionProviderProperties ProviderSource::providerProperties(
    const std::set<CMIOExtensionProperty>& properties) {
    CMIOExtensionProviderProperties answer;
    if (properties.contains(CMIOExtensionPropertyProviderManufacturer) && deviceSource_)
        answer.setManufacturer(deviceSource_->configuration().manufacturer());
    return answer;
}
