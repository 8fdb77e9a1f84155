// Typed access to the camera object model for hosts: reading a property as bytes, identifiers or text,
// writing a number or a text, the viewing processes of a stream, finding the camera device by identity
// and a stream by name (once, or by polling on the runtime's clock), and the System Settings link where
// the user approves the camera extension. Every property is addressed with the global scope and element 0.
// Reads never throw (absent on any failure); writes return the platform's status.
// Threading: any thread except the object model's own queues; no state is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Error/BaseError.h"
#include "Platform/cmio/CMIOTypes.h"
#include "Platform/foundation/UUID.h"
#include "Platform/foundation/url/Url.h"
#include "Platform/runtime/Task.h"

namespace CMIOObject {

// The property's data, as many bytes as the platform reports for it. A failed size or data read writes
// one line to standard output.
std::optional<std::vector<std::uint8_t>> propertyData(CMIOObjectID object,
                                                      CMIOObjectPropertySelector selector);
// The data as packed 32-bit identifiers (the byte count divided by 4, rounded down).
std::optional<std::vector<CMIOObjectID>> objectIDs(CMIOObjectID object, CMIOObjectPropertySelector selector);
// The data as a text (the string reference in its first machine word, released after use); absent for
// a value of another kind.
std::optional<std::string> stringProperty(CMIOObjectID object, CMIOObjectPropertySelector selector);
// The data as a number (the number reference in its first machine word, released after use); absent for
// a value of another kind.
std::optional<double> numberProperty(CMIOObjectID object, CMIOObjectPropertySelector selector);
// 'who?' without the property, 'unop' when it cannot be set, else the platform's status.
OSStatus setNumberProperty(CMIOObjectID object, double value, CMIOObjectPropertySelector selector);
OSStatus setStringProperty(CMIOObjectID object, std::string_view value, CMIOObjectPropertySelector selector);
// The process identifiers in the stream's 'scpi' text; empty when it cannot be read.
std::set<std::int32_t> streamingClientPIDs(CMIOObjectID stream);

}  // namespace CMIOObject

// The process identifiers of an 'scpi' text in text order, each once: pieces between "," that are a
// decimal 32-bit signed integer (an optional leading "+" or "-", digits only) greater than zero; others, and
// repeats, are skipped (no process has an identifier of zero or below, and the camera is a peer).
std::vector<std::int32_t> parseStreamingClients(std::string_view text);

namespace CMIODevice {

enum class DeviceIDRetrievalErrorCase { deviceIDUnavailableAfterMultipleAttempts = 0 };

class DeviceIDRetrievalError : public BaseErrorEnum<DeviceIDRetrievalError, DeviceIDRetrievalErrorCase> {
  public:
    using BaseErrorEnum::BaseErrorEnum;
    static std::string domain() { return "DeviceIDRetrievalError"; }
    static std::string message(Case) { return "Camera extension is unavailable after multiple attempts."; }
};

// The device whose unique identifier is the identity's upper-case text form, exactly.
std::optional<CMIODeviceID> deviceID(const platform::UUID& uuid);
// The device's first stream named exactly `name`.
std::optional<CMIOStreamID> streamID(CMIODeviceID device, std::string_view name);
// Looks the device up `attempts` times, waiting `interval` on the runtime's clock after each miss (the last
// included). Throws DeviceIDRetrievalError, or rt::CancellationError when the task is cancelled.
rt::Task<CMIODeviceID> retrieveDeviceID(platform::UUID uuid, std::int64_t attempts, rt::Duration interval);

}  // namespace CMIODevice

namespace Constants {
// Where the user approves the camera extension: on macOS 15 and later the extension items of the login
// items pane, before that the General tab of the security pane. Made once.
const platform::Url& systemPreferencesApprovalURL();
// The link for a given major system version.
platform::Url systemPreferencesApprovalURL(int systemMajorVersion);
}  // namespace Constants
