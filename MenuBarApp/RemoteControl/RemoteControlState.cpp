/*
 * Converts a RemoteControlState to and from JSON. Decoding runs from the transport bytes through
 * fromJson() and parseBounded(), then one readField() overload for each row of the field list;
 * encoding runs the same rows through writeField(). The overload is picked by the field's C++
 * type, so a row with a new type needs both a reader and a writer. Failures found while decoding
 * surface as DecodingError, with the key or element path where one is known.
 */
#include "MenuBarApp/RemoteControl/RemoteControlState.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "MenuBarApp/RemoteControl/DecodingError.h"

namespace {

using Case = DecodingError::Case;

// Indexed by ScreenRecorderState::Case.
constexpr auto kRecorderRawValues =
    std::to_array<std::string_view>({"idle", "ready", "countdown", "recording", "processing"});

// The size is tested before the parser sees a byte, so oversized input costs no parsing. Exactly
// kMaxEncodedBytes still passes.
nlohmann::json parseBounded(std::string_view text) {
    if (text.size() > RemoteControlState::kMaxEncodedBytes) {
        throw DecodingError(
            Case::dataCorrupted, "",
            "The data is larger than " + std::to_string(RemoteControlState::kMaxEncodedBytes) + " bytes.");
    }
    bool tooDeep = false;
    nlohmann::json::parser_callback_t limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event,
                                                              nlohmann::json&) {
        // The parser reports the outermost container at depth 0, so with a limit of 16 the
        // containers at depths 0 to 15 pass and the seventeenth level is refused. Scalars don't
        // count as a level.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= RemoteControlState::kMaxNestingDepth) {
            tooDeep = true;
            // Returning false would only discard this value and let parsing go on; throwing stops
            // it at once. The library's own exceptions don't derive from std::out_of_range, so
            // this one reaches the first handler below.
            throw std::out_of_range("nesting");
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), limitDepth);
    } catch (const std::out_of_range&) {
        // The flag tells the callback's exception from any other std::out_of_range, which is
        // passed on unchanged.
        if (!tooDeep) throw;
        throw DecodingError(Case::dataCorrupted, "",
                            "The data nests deeper than " +
                                std::to_string(RemoteControlState::kMaxNestingDepth) + " levels.");
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(Case::dataCorrupted, "",
                            std::string("The given data was not valid JSON. ") + error.what());
    }
}

std::string typeName(const nlohmann::json& value) {
    return value.type_name();
}

// Missing, null and wrongly typed values get separate error cases. Nothing is coerced: 1 or "true"
// is a typeMismatch.
bool requiredBool(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) throw DecodingError(Case::keyNotFound, key, "No value associated with key.");
    if (found->is_null())
        throw DecodingError(Case::valueNotFound, key, "Expected Bool value but found null instead.");
    if (!found->is_boolean())
        throw DecodingError(Case::typeMismatch, key,
                            "Expected to decode Bool but found " + typeName(*found) + ".");
    return found->get<bool>();
}

// Missing and null both give nullptr, while another type throws. The result points into `object`,
// so it is valid only while that JSON value lives unchanged; callers copy or convert the text
// straight away.
const std::string* optionalText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    if (!found->is_string())
        throw DecodingError(Case::typeMismatch, key,
                            "Expected to decode String but found " + typeName(*found) + ".");
    return found->get_ptr<const std::string*>();
}

using ScreenRecorderState = RemoteControlState::ScreenRecorderState;

// One reader per field type: it sets `field` from `object[key]` or throws DecodingError.
void readField(const nlohmann::json& object, const char* key, bool& field) {
    field = requiredBool(object, key);
}

void readField(const nlohmann::json& object, const char* key, std::optional<std::string>& field) {
    if (const auto* text = optionalText(object, key)) field = *text;
}

// Absence leaves the field as it was, but a text that names no known state is an error, not an
// empty optional.
void readField(const nlohmann::json& object, const char* key, std::optional<ScreenRecorderState>& field) {
    const auto* text = optionalText(object, key);
    if (!text) return;
    const auto value = ScreenRecorderState::fromRawValue(*text);
    if (!value)
        throw DecodingError(Case::dataCorrupted, key,
                            "Cannot initialize ScreenRecorderState from invalid String value " + *text);
    field = *value;
}

void readField(const nlohmann::json& object, const char* key, std::vector<WebApp::WebAppType>& field) {
    const auto apps = object.find(key);
    if (apps == object.end()) throw DecodingError(Case::keyNotFound, key, "No value associated with key.");
    if (apps->is_null())
        throw DecodingError(Case::valueNotFound, key, "Expected Array value but found null instead.");
    if (!apps->is_array())
        throw DecodingError(Case::typeMismatch, key,
                            "Expected to decode Array but found " + typeName(*apps) + ".");
    if (apps->size() > RemoteControlState::kMaxWebApps)
        throw DecodingError(
            Case::dataCorrupted, key,
            "More than " + std::to_string(RemoteControlState::kMaxWebApps) + " web applications.");
    // Elements are appended, so `field` must arrive empty, as it does from the fresh state in
    // fromJson(). Order and duplicates are kept, and an empty list is valid.
    field.reserve(apps->size());
    for (std::size_t index = 0; index < apps->size(); ++index) {
        const auto& item = (*apps)[index];
        // Errors inside the list name the element: the third entry of `webApps` is reported as
        // "webApps[2]".
        const std::string path = std::string(key) + "[" + std::to_string(index) + "]";
        if (!item.is_string())
            throw DecodingError(Case::typeMismatch, path,
                                "Expected to decode String but found " + typeName(item) + ".");
        const auto type = WebApp::WebAppType::fromRawValue(item.get_ref<const std::string&>());
        if (!type)
            throw DecodingError(Case::dataCorrupted, path,
                                "Cannot initialize WebAppType from invalid String value " +
                                    item.get_ref<const std::string&>());
        field.push_back(*type);
    }
}

// One writer per field type: an absent optional is left out.
void writeField(nlohmann::ordered_json& object, const char* key, bool field) {
    object[key] = field;
}

void writeField(nlohmann::ordered_json& object, const char* key, const std::optional<std::string>& field) {
    if (field) object[key] = *field;
}

void writeField(nlohmann::ordered_json& object, const char* key,
                const std::optional<ScreenRecorderState>& field) {
    if (field) object[key] = std::string(field->rawValue());
}

void writeField(nlohmann::ordered_json& object, const char* key,
                const std::vector<WebApp::WebAppType>& field) {
    // Starting from an explicit array makes an empty list come out as [], not as null, which
    // readField() would refuse.
    auto apps = nlohmann::ordered_json::array();
    for (const auto type : field) apps.push_back(std::string(type.rawValue()));
    object[key] = std::move(apps);
}

}  // namespace

// The position in kRecorderRawValues is the enum value: "countdown" is at index 2 and becomes Case
// 2. Inside this class `Case` means the recorder's enum, not the DecodingError alias used
// elsewhere here.
std::optional<RemoteControlState::ScreenRecorderState> RemoteControlState::ScreenRecorderState::fromRawValue(
    std::string_view rawValue) {
    for (std::size_t index = 0; index < kRecorderRawValues.size(); ++index) {
        if (kRecorderRawValues[index] == rawValue) return ScreenRecorderState(static_cast<Case>(index));
    }
    return std::nullopt;
}

// The lookup has no bounds check, so the table needs one entry for each Case, in the same order; a
// new Case must be added in both places.
std::string_view RemoteControlState::ScreenRecorderState::rawValue() const {
    return kRecorderRawValues[static_cast<std::size_t>(value_)];
}

// The bytes are viewed as characters without a copy or a terminator; the view is needed only until
// fromJson() returns.
RemoteControlState::RemoteControlState(const XPCTransportType& xpcTransportValue)
    : RemoteControlState(fromJson(std::string_view(reinterpret_cast<const char*>(xpcTransportValue.data()),
                                                   xpcTransportValue.size()))) {}

// Fields are filled into a local state, so an exception part way through discards it and the
// caller never sees a half-read value.
RemoteControlState RemoteControlState::fromJson(std::string_view text) {
    const nlohmann::json object = parseBounded(text);
    if (!object.is_object())
        throw DecodingError(Case::typeMismatch, "",
                            "Expected to decode Dictionary but found " + typeName(object) + ".");
    RemoteControlState state;
#define REMOTE_CONTROL_STATE_FIELD(type, name) readField(object, #name, state.name);
#include "MenuBarApp/RemoteControl/RemoteControlStateFields.def"
    return state;
}

std::string RemoteControlState::json() const {
    // ordered_json keeps insertion order, which makes the keys follow the rows; plain json would
    // sort them by name.
    nlohmann::ordered_json object;
#define REMOTE_CONTROL_STATE_FIELD(type, name) writeField(object, #name, name);
#include "MenuBarApp/RemoteControl/RemoteControlStateFields.def"
    // A slide status that is not UTF-8 is written with replacement characters rather than failing.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RemoteControlState::XPCTransportType RemoteControlState::xpcTransportValue() const {
    const std::string text = json();
    return XPCTransportType(text.begin(), text.end());
}

bool RemoteControlState::lists(WebApp::WebAppType type) const {
    return std::find(webApps.begin(), webApps.end(), type) != webApps.end();
}
