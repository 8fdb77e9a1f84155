// The interfaces an extension implements for the camera object model: the provider source, the device
// source and the stream source. The platform calls every operation on the provider's queue (the client
// queue given to the provider, or the one it made), one call at a time. An operation that cannot do what
// is asked throws; the platform hands the host a status for it (a platform::PlatformError's code when it
// fits, else 'what').
// Threading: called on the provider's queue only. An implementation must not call the host face from
// these operations (a host call waits for this very queue).
// Lifetime: the platform objects hold their sources weakly; a source that is gone answers nothing.
#pragma once

#include <set>
#include <vector>

#include "Platform/cmio/extension/ExtensionTypes.h"

class CMIOExtensionProviderSource {
  public:
    virtual ~CMIOExtensionProviderSource() = default;
    // Throws to refuse the client.
    virtual void connectClient(const CMIOExtensionClientRef& client) = 0;
    virtual void disconnectClient(const CMIOExtensionClientRef& client) = 0;
    virtual std::set<CMIOExtensionProperty> availableProperties() = 0;
    virtual CMIOExtensionProviderProperties providerProperties(
        const std::set<CMIOExtensionProperty>& properties) = 0;
    virtual void setProviderProperties(const CMIOExtensionProviderProperties& properties) = 0;
};

class CMIOExtensionDeviceSource {
  public:
    virtual ~CMIOExtensionDeviceSource() = default;
    virtual std::set<CMIOExtensionProperty> availableProperties() = 0;
    virtual CMIOExtensionDeviceProperties deviceProperties(
        const std::set<CMIOExtensionProperty>& properties) = 0;
    virtual void setDeviceProperties(const CMIOExtensionDeviceProperties& properties) = 0;
};

class CMIOExtensionStreamSource {
  public:
    virtual ~CMIOExtensionStreamSource() = default;
    virtual std::vector<CMIOExtensionStreamFormat> formats() = 0;
    virtual std::set<CMIOExtensionProperty> availableProperties() = 0;
    virtual CMIOExtensionStreamProperties streamProperties(
        const std::set<CMIOExtensionProperty>& properties) = 0;
    virtual void setStreamProperties(const CMIOExtensionStreamProperties& properties) = 0;
    virtual bool authorizedToStartStream(const CMIOExtensionClientRef& client) = 0;
    // Called once per client that starts the stream; the client joins the streaming clients afterwards.
    virtual void startStream() = 0;
    // Called once per client that stops the stream; the client leaves the streaming clients afterwards.
    virtual void stopStream() = 0;
    // What the platform calls, with the client that starts or stops the stream; by default the calls above.
    virtual void clientStartsStream(const CMIOExtensionClientRef&) { startStream(); }
    virtual void clientStopsStream(const CMIOExtensionClientRef&) { stopStream(); }
};
