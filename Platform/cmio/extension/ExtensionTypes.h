// The values of the extension face of the camera object model, in the manner of the platform's
// CoreMediaIO extension interface: properties and their states, property bags of a provider, device and
// stream, clients, stream formats and scheduled outputs.
// Threading: plain values; a client is immutable and shared.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/cmio/CMIOTypes.h"
#include "Platform/coremedia/SampleBuffer.h"
#include "Platform/foundation/PropertyList.h"
#include "Platform/foundation/UUID.h"

// A property, by name. A custom property's name is "4cc_", its selector's four characters, "_", the
// scope's four characters, "_" and the element as four decimal digits ("4cc_scpi_glob_0000").
struct CMIOExtensionProperty {
    std::string name;
    auto operator<=>(const CMIOExtensionProperty&) const = default;

    // The custom property a host addresses with `address`; absent for an element above 9999.
    static std::optional<CMIOExtensionProperty> forAddress(const CMIOObjectPropertyAddress& address);
    // The address of a custom property; absent for any other name.
    std::optional<CMIOObjectPropertyAddress> address() const;
};

inline const CMIOExtensionProperty CMIOExtensionPropertyProviderManufacturer{
    "CMIOExtensionPropertyProviderManufacturer"};
inline const CMIOExtensionProperty CMIOExtensionPropertyProviderName{"CMIOExtensionPropertyProviderName"};
inline const CMIOExtensionProperty CMIOExtensionPropertyDeviceModel{"CMIOExtensionPropertyDeviceModel"};
inline const CMIOExtensionProperty CMIOExtensionPropertyDeviceTransportType{
    "CMIOExtensionPropertyDeviceTransportType"};
inline const CMIOExtensionProperty CMIOExtensionPropertyStreamActiveFormatIndex{
    "CMIOExtensionPropertyStreamActiveFormatIndex"};
inline const CMIOExtensionProperty CMIOExtensionPropertyStreamFrameDuration{
    "CMIOExtensionPropertyStreamFrameDuration"};
inline const CMIOExtensionProperty CMIOExtensionPropertyStreamSinkBufferQueueSize{
    "CMIOExtensionPropertyStreamSinkBufferQueueSize"};
inline const CMIOExtensionProperty CMIOExtensionPropertyStreamSinkBuffersRequiredForStartup{
    "CMIOExtensionPropertyStreamSinkBuffersRequiredForStartup"};
inline const CMIOExtensionProperty CMIOExtensionPropertyStreamSinkBufferUnderrunCount{
    "CMIOExtensionPropertyStreamSinkBufferUnderrunCount"};
inline const CMIOExtensionProperty CMIOExtensionPropertyStreamSinkEndOfData{
    "CMIOExtensionPropertyStreamSinkEndOfData"};

// The value of one property; a state may carry no value.
struct CMIOExtensionPropertyState {
    std::optional<platform::PlistValue> value;
    bool operator==(const CMIOExtensionPropertyState&) const = default;
};

using CMIOExtensionPropertyStates = std::map<CMIOExtensionProperty, CMIOExtensionPropertyState>;

// A bag of property states with typed access to the standard ones. A media time is kept as a dictionary
// of "value" and "timescale".
class CMIOExtensionProperties {
  public:
    CMIOExtensionPropertyStates propertiesDictionary;

    void setState(const CMIOExtensionProperty& property, CMIOExtensionPropertyState state) {
        propertiesDictionary[property] = std::move(state);
    }
    void setValue(const CMIOExtensionProperty& property, platform::PlistValue value) {
        propertiesDictionary[property] = CMIOExtensionPropertyState{std::move(value)};
    }
    // The state of `property`, or null when the bag has none.
    const CMIOExtensionPropertyState* state(const CMIOExtensionProperty& property) const;
    // The value of `property`, or null when absent or without value.
    const platform::PlistValue* value(const CMIOExtensionProperty& property) const;

    static platform::PlistValue timeValue(const CMTime& time);
    static std::optional<CMTime> timeFrom(const platform::PlistValue& value);
};

class CMIOExtensionProviderProperties : public CMIOExtensionProperties {
  public:
    void setManufacturer(std::string text) {
        setValue(CMIOExtensionPropertyProviderManufacturer, std::move(text));
    }
    std::optional<std::string> manufacturer() const;
};

class CMIOExtensionDeviceProperties : public CMIOExtensionProperties {
  public:
    void setModel(std::string text) { setValue(CMIOExtensionPropertyDeviceModel, std::move(text)); }
    void setTransportType(std::uint32_t type) {
        setValue(CMIOExtensionPropertyDeviceTransportType, std::int64_t{type});
    }
    std::optional<std::string> model() const;
    std::optional<std::uint32_t> transportType() const;
};

class CMIOExtensionStreamProperties : public CMIOExtensionProperties {
  public:
    void setActiveFormatIndex(std::int64_t index) {
        setValue(CMIOExtensionPropertyStreamActiveFormatIndex, index);
    }
    void setFrameDuration(const CMTime& duration) {
        setValue(CMIOExtensionPropertyStreamFrameDuration, timeValue(duration));
    }
    void setSinkBufferQueueSize(std::int64_t size) {
        setValue(CMIOExtensionPropertyStreamSinkBufferQueueSize, size);
    }
    void setSinkBuffersRequiredForStartup(std::int64_t count) {
        setValue(CMIOExtensionPropertyStreamSinkBuffersRequiredForStartup, count);
    }
    std::optional<std::int64_t> activeFormatIndex() const;
    std::optional<CMTime> frameDuration() const;
    std::optional<std::int64_t> sinkBufferQueueSize() const;
    std::optional<std::int64_t> sinkBuffersRequiredForStartup() const;
};

inline constexpr std::uint32_t kIOAudioDeviceTransportTypeVirtual = fourCC("virt");

// A host process connected to the provider. Clients are compared by identity (the same object).
class CMIOExtensionClient {
  public:
    CMIOExtensionClient(platform::UUID clientID, std::int32_t pid) : clientID_(clientID), pid_(pid) {}
    const platform::UUID& clientID() const { return clientID_; }
    std::int32_t pid() const { return pid_; }

  private:
    platform::UUID clientID_;
    std::int32_t pid_;
};
using CMIOExtensionClientRef = std::shared_ptr<const CMIOExtensionClient>;

struct CMIOExtensionStreamFormat {
    CMVideoFormatDescriptionRef formatDescription;
    CMTime maxFrameDuration = kCMTimeInvalid;
    CMTime minFrameDuration = kCMTimeInvalid;
    std::vector<CMTime> validFrameDurations;
};

// Tells the producer that the buffer with this sequence number went out at this host time.
struct CMIOExtensionScheduledOutput {
    std::uint64_t sequenceNumber = 0;
    std::uint64_t hostTimeInNanoseconds = 0;
    bool operator==(const CMIOExtensionScheduledOutput&) const = default;
};

enum class CMIOExtensionStreamDirection { source, sink };
enum class CMIOExtensionStreamClockType { hostTime, linkedCoreAudioDeviceUID, custom };
enum CMIOExtensionStreamDiscontinuityFlags : std::uint32_t {
    CMIOExtensionStreamDiscontinuityFlagNone = 0,
    CMIOExtensionStreamDiscontinuityFlagUnknown = 1,
    CMIOExtensionStreamDiscontinuityFlagTime = 2,
    CMIOExtensionStreamDiscontinuityFlagSampleDropped = 64,
};

// The status a host receives for an operation a source refused by throwing: a platform::PlatformError's
// code when it fits a status, else 'what'.
OSStatus CMIOStatusForSourceError(const std::exception_ptr& error);
