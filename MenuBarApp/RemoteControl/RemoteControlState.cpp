#include "MenuBarApp/RemoteControl/RemoteControlState.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "MenuBarApp/RemoteControl/DecodingError.h"

namespace {

using Case = DecodingError::Case;

constexpr std::array<std::string_view, 5> kRecorderRawValues{"idle", "ready", "countdown", "recording",
                                                             "processing"};

nlohmann::json parseBounded(std::string_view text) {
    if (text.size() > RemoteControlState::kMaxEncodedBytes) {
        throw DecodingError(
            Case::dataCorrupted, "",
            "The data is larger than " + std::to_string(RemoteControlState::kMaxEncodedBytes) + " bytes.");
    }
    bool tooDeep = false;
    nlohmann::json::parser_callback_t limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event,
                                                              nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= RemoteControlState::kMaxNestingDepth) {
            tooDeep = true;
            throw std::out_of_range("nesting");
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), limitDepth);
    } catch (const std::out_of_range&) {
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

const std::string* optionalText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    if (!found->is_string())
        throw DecodingError(Case::typeMismatch, key,
                            "Expected to decode String but found " + typeName(*found) + ".");
    return found->get_ptr<const std::string*>();
}

}  // namespace

std::optional<RemoteControlState::ScreenRecorderState> RemoteControlState::ScreenRecorderState::fromRawValue(
    std::string_view rawValue) {
    for (std::size_t index = 0; index < kRecorderRawValues.size(); ++index) {
        if (kRecorderRawValues[index] == rawValue) return ScreenRecorderState(static_cast<Case>(index));
    }
    return std::nullopt;
}

std::string_view RemoteControlState::ScreenRecorderState::rawValue() const {
    return kRecorderRawValues[static_cast<std::size_t>(value_)];
}

RemoteControlState::RemoteControlState(bool lookEnabled, bool awayEnabled, bool nameTagEnabled,
                                       bool filterEnabled, bool cameraEnabled,
                                       std::optional<std::string> slideStatus, bool hasPreviousSlide,
                                       bool hasNextSlide, bool slideVisible, bool presenterFullscreen,
                                       bool gesturesEnabled, bool isSignedIn,
                                       std::optional<ScreenRecorderState> screenRecorderState,
                                       bool virtualCameraIsAvailable, std::vector<WebApp::WebAppType> webApps)
    : lookEnabled(lookEnabled),
      awayEnabled(awayEnabled),
      nameTagEnabled(nameTagEnabled),
      filterEnabled(filterEnabled),
      cameraEnabled(cameraEnabled),
      slideStatus(std::move(slideStatus)),
      hasPreviousSlide(hasPreviousSlide),
      hasNextSlide(hasNextSlide),
      slideVisible(slideVisible),
      presenterFullscreen(presenterFullscreen),
      gesturesEnabled(gesturesEnabled),
      isSignedIn(isSignedIn),
      screenRecorderState(screenRecorderState),
      virtualCameraIsAvailable(virtualCameraIsAvailable),
      webApps(std::move(webApps)) {}

RemoteControlState::RemoteControlState(const XPCTransportType& xpcTransportValue)
    : RemoteControlState(fromJson(std::string_view(reinterpret_cast<const char*>(xpcTransportValue.data()),
                                                   xpcTransportValue.size()))) {}

RemoteControlState RemoteControlState::fromJson(std::string_view text) {
    const nlohmann::json object = parseBounded(text);
    if (!object.is_object())
        throw DecodingError(Case::typeMismatch, "",
                            "Expected to decode Dictionary but found " + typeName(object) + ".");
    RemoteControlState state;
    state.lookEnabled = requiredBool(object, "lookEnabled");
    state.awayEnabled = requiredBool(object, "awayEnabled");
    state.nameTagEnabled = requiredBool(object, "nameTagEnabled");
    state.filterEnabled = requiredBool(object, "filterEnabled");
    state.cameraEnabled = requiredBool(object, "cameraEnabled");
    if (const auto* status = optionalText(object, "slideStatus")) state.slideStatus = *status;
    state.hasPreviousSlide = requiredBool(object, "hasPreviousSlide");
    state.hasNextSlide = requiredBool(object, "hasNextSlide");
    state.slideVisible = requiredBool(object, "slideVisible");
    state.presenterFullscreen = requiredBool(object, "presenterFullscreen");
    state.gesturesEnabled = requiredBool(object, "gesturesEnabled");
    state.isSignedIn = requiredBool(object, "isSignedIn");
    if (const auto* recorder = optionalText(object, "screenRecorderState")) {
        const auto value = ScreenRecorderState::fromRawValue(*recorder);
        if (!value)
            throw DecodingError(
                Case::dataCorrupted, "screenRecorderState",
                "Cannot initialize ScreenRecorderState from invalid String value " + *recorder);
        state.screenRecorderState = *value;
    }
    state.virtualCameraIsAvailable = requiredBool(object, "virtualCameraIsAvailable");
    const auto apps = object.find("webApps");
    if (apps == object.end())
        throw DecodingError(Case::keyNotFound, "webApps", "No value associated with key.");
    if (apps->is_null())
        throw DecodingError(Case::valueNotFound, "webApps", "Expected Array value but found null instead.");
    if (!apps->is_array())
        throw DecodingError(Case::typeMismatch, "webApps",
                            "Expected to decode Array but found " + typeName(*apps) + ".");
    if (apps->size() > kMaxWebApps)
        throw DecodingError(Case::dataCorrupted, "webApps",
                            "More than " + std::to_string(kMaxWebApps) + " web applications.");
    state.webApps.reserve(apps->size());
    for (std::size_t index = 0; index < apps->size(); ++index) {
        const auto& item = (*apps)[index];
        const std::string path = "webApps[" + std::to_string(index) + "]";
        if (!item.is_string())
            throw DecodingError(Case::typeMismatch, path,
                                "Expected to decode String but found " + typeName(item) + ".");
        const auto type = WebApp::WebAppType::fromRawValue(item.get_ref<const std::string&>());
        if (!type)
            throw DecodingError(Case::dataCorrupted, path,
                                "Cannot initialize WebAppType from invalid String value " +
                                    item.get_ref<const std::string&>());
        state.webApps.push_back(*type);
    }
    return state;
}

std::string RemoteControlState::json() const {
    nlohmann::ordered_json object;
    object["lookEnabled"] = lookEnabled;
    object["awayEnabled"] = awayEnabled;
    object["nameTagEnabled"] = nameTagEnabled;
    object["filterEnabled"] = filterEnabled;
    object["cameraEnabled"] = cameraEnabled;
    if (slideStatus) object["slideStatus"] = *slideStatus;
    object["hasPreviousSlide"] = hasPreviousSlide;
    object["hasNextSlide"] = hasNextSlide;
    object["slideVisible"] = slideVisible;
    object["presenterFullscreen"] = presenterFullscreen;
    object["gesturesEnabled"] = gesturesEnabled;
    object["isSignedIn"] = isSignedIn;
    if (screenRecorderState) object["screenRecorderState"] = std::string(screenRecorderState->rawValue());
    object["virtualCameraIsAvailable"] = virtualCameraIsAvailable;
    auto apps = nlohmann::ordered_json::array();
    for (const auto type : webApps) apps.push_back(std::string(type.rawValue()));
    object["webApps"] = std::move(apps);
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
