// CMIOExtensionDevice and CMIOExtensionProvider: the device an extension publishes and the provider that
// publishes it, in the manner of the platform's extension interface. The provider's queue is where the
// platform calls every source (provider, device and streams); startService hands the provider to the
// installed service host (the in-process backend in tests, the extension process's transport otherwise).
// Threading: every member is thread-safe; sources are called on the provider's queue only.
// Lifetime: shared; a provider holds its devices, a device its streams; each holds its source weakly and
// its parent weakly. The provider's own queue (when it made one) lives as long as the provider.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/cmio/extension/ExtensionStream.h"

class CMIOExtensionProvider;

class CMIOExtensionDevice : public std::enable_shared_from_this<CMIOExtensionDevice> {
  public:
    // `legacyDeviceID` absent: hosts see the device identifier's text form as its unique identifier.
    static std::shared_ptr<CMIOExtensionDevice> make(std::string localizedName, platform::UUID deviceID,
                                                     std::optional<std::string> legacyDeviceID,
                                                     std::weak_ptr<CMIOExtensionDeviceSource> source);

    const std::string& localizedName() const { return localizedName_; }
    const platform::UUID& deviceID() const { return deviceID_; }
    const std::optional<std::string>& legacyDeviceID() const { return legacyDeviceID_; }
    std::shared_ptr<CMIOExtensionDeviceSource> source() const { return source_.lock(); }

    // Throws platform::PlatformError (CMIOExtensionErrorDomain) for a stream already on a device.
    void addStream(const std::shared_ptr<CMIOExtensionStream>& stream);
    void removeStream(const std::shared_ptr<CMIOExtensionStream>& stream);
    std::vector<std::shared_ptr<CMIOExtensionStream>> streams() const;
    // The stream of this device with `id`, or null; copies no list (a frame's path asks it per message).
    std::shared_ptr<CMIOExtensionStream> stream(CMIOObjectID id) const;

    // ---- The platform side. ----
    CMIOObjectID objectID() const { return objectID_; }
    std::shared_ptr<CMIOExtensionProvider> provider() const;
    void setProvider(const std::shared_ptr<CMIOExtensionProvider>& provider);

  private:
    CMIOExtensionDevice(std::string localizedName, platform::UUID deviceID,
                        std::optional<std::string> legacyDeviceID,
                        std::weak_ptr<CMIOExtensionDeviceSource> source);

    const std::string localizedName_;
    const platform::UUID deviceID_;
    const std::optional<std::string> legacyDeviceID_;
    const std::weak_ptr<CMIOExtensionDeviceSource> source_;
    const CMIOObjectID objectID_;
    mutable std::mutex mutex_;
    std::weak_ptr<CMIOExtensionProvider> provider_;
    std::vector<std::shared_ptr<CMIOExtensionStream>> streams_;
};

// Where startService publishes providers.
class CMIOExtensionServiceHost {
  public:
    virtual ~CMIOExtensionServiceHost() = default;
    virtual void publish(const std::shared_ptr<CMIOExtensionProvider>& provider) = 0;
};
// Installs the service host (null: none) and returns the one it replaces.
std::shared_ptr<CMIOExtensionServiceHost> CMIOSetExtensionServiceHost(
    std::shared_ptr<CMIOExtensionServiceHost> host);

inline constexpr char kCMIOExtensionErrorDomain[] = "CMIOExtensionErrorDomain";

class CMIOExtensionProvider : public std::enable_shared_from_this<CMIOExtensionProvider> {
  public:
    // `clientQueue` null: the provider makes its own queue "CMIOExtensionProvider" on the runtime's pool.
    // A given queue must outlive the provider.
    static std::shared_ptr<CMIOExtensionProvider> make(std::weak_ptr<CMIOExtensionProviderSource> source,
                                                       rt::DispatchQueue* clientQueue);

    // Publishes the provider through the installed service host; throws platform::PlatformError when none
    // is installed.
    static void startService(const std::shared_ptr<CMIOExtensionProvider>& provider);

    std::shared_ptr<CMIOExtensionProviderSource> source() const { return source_.lock(); }
    // Throws platform::PlatformError for a device already on a provider.
    void addDevice(const std::shared_ptr<CMIOExtensionDevice>& device);
    void removeDevice(const std::shared_ptr<CMIOExtensionDevice>& device);
    std::vector<std::shared_ptr<CMIOExtensionDevice>> devices() const;

    // ---- The platform side. ----
    CMIOObjectID objectID() const { return objectID_; }
    rt::DispatchQueue& queue() { return *queue_; }
    std::shared_ptr<CMIOExtensionServiceLink> link() const;
    void setLink(std::weak_ptr<CMIOExtensionServiceLink> link);

  private:
    CMIOExtensionProvider(std::weak_ptr<CMIOExtensionProviderSource> source, rt::DispatchQueue* clientQueue);

    const std::weak_ptr<CMIOExtensionProviderSource> source_;
    const CMIOObjectID objectID_;
    std::unique_ptr<rt::DispatchQueue> ownQueue_;
    rt::DispatchQueue* queue_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<CMIOExtensionDevice>> devices_;
    std::weak_ptr<CMIOExtensionServiceLink> link_;
};
