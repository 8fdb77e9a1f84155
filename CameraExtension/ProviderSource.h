// ProviderSource: the camera extension's provider source. It makes the device source (and with it the
// device, its streams, the log and the landing image), makes the provider and adds the device to it; the
// platform asks it for provider-level properties (the manufacturer) and tells it about connecting clients,
// all of which it accepts.
// A failure while it is made is logged at fault level on the platform log and thrown as StartFailure, whose
// message is the one the process ends with.
// Threading: the platform calls the provider-source operations on the provider's queue; make() on any one
// thread.
// Lifetime: the program keeps the one provider source for its whole run; it owns the provider and the
// device source. The provider holds it weakly.
#pragma once

#include <memory>
#include <stdexcept>

#include "CameraExtension/DeviceSource.h"

class ProviderSource final : public CMIOExtensionProviderSource,
                             public std::enable_shared_from_this<ProviderSource> {
  public:
    // Why the extension could not start; what() is the message the process stops with.
    class StartFailure : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

    // `clientQueue` null: the provider makes its own queue. Throws StartFailure.
    static std::shared_ptr<ProviderSource> make(
        std::shared_ptr<const CameraExtensionCommon::Configuration> configuration,
        rt::DispatchQueue* clientQueue, DeviceSource::Options options = {});

    const std::shared_ptr<CMIOExtensionProvider>& provider() const { return provider_; }
    const std::shared_ptr<DeviceSource>& deviceSource() const { return deviceSource_; }

    void connectClient(const CMIOExtensionClientRef&) override {}
    void disconnectClient(const CMIOExtensionClientRef&) override {}
    std::set<CMIOExtensionProperty> availableProperties() override {
        return {CMIOExtensionPropertyProviderManufacturer};
    }
    CMIOExtensionProviderProperties providerProperties(
        const std::set<CMIOExtensionProperty>& properties) override;
    void setProviderProperties(const CMIOExtensionProviderProperties&) override {}

  private:
    explicit ProviderSource(platform::OSLogger logger) : logger_(std::move(logger)) {}
    [[noreturn]] void fail(const std::string& message) const;

    std::shared_ptr<CMIOExtensionProvider> provider_;
    const platform::OSLogger logger_;
    std::shared_ptr<DeviceSource> deviceSource_;
};
