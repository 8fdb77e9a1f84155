// What the main application can do and what the machine is, as the browser process reports it under
// "appCapabilities": optional page features, the camera's and microphone's authorization, and a
// short hardware description; with the requests a page makes through them (relaunch, reboot,
// authorize a capture device).
// Threading: plain copyable records; reading runs anywhere, requests on the renderer main thread
// inside a page call (they send through the current context's frame).
#pragma once

#include <string>
#include <vector>

#include "Helper/common/described_state.h"

namespace quolt {

struct AppCapabilitiesKeys {
  static constexpr const char* supportsWebMiniRemote = "supportsWebMiniRemote";
  static constexpr const char* supportsOverlayRotate = "supportsOverlayRotate";
  static constexpr const char* supportsScreenSharePickerV2 = "supportsScreenSharePickerV2";
  static constexpr const char* supportedScreenSharePickers = "supportedScreenSharePickers";
};

struct HardwareInfoDictionaryKeys {
  static constexpr const char* cpuArch = "cpuArch";
  static constexpr const char* cpuCores = "cpuCores";
  static constexpr const char* gpuName = "gpuName";
  static constexpr const char* memory = "memory";
  static constexpr const char* model = "model";
  static constexpr const char* os = "os";
  static constexpr const char* osVersion = "osVersion";
};

// The authorization of a capture device; its number belongs to the browser process.
struct CaptureDeviceState : DescribedState {
  static constexpr const char* dictionaryKey = "authorization";

  CaptureDeviceState() = default;
  // The defaults, then the keys the dictionary holds (a null dictionary leaves the defaults).
  explicit CaptureDeviceState(CefRefPtr<CefDictionaryValue> dictionary) { FromCefDictionary(dictionary); }
};

// A capture device as reported: its authorization.
struct CaptureDevice {
  static constexpr const char* authorizationKey = CaptureDeviceState::dictionaryKey;

  CaptureDeviceState authorization;

  // When "authorization" is present, the authorization is rebuilt from it, so a field missing there
  // returns to its default.
  void FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary);
};

struct Camera : CaptureDevice {
  static constexpr const char* dictionaryKey = "camera";
  static constexpr const char* authorizeIdentifier = "Camera.Authorize";
  // Sends "Camera.Authorize".
  void Authorize() const;
};

struct Microphone : CaptureDevice {
  static constexpr const char* dictionaryKey = "microphone";
  static constexpr const char* authorizeIdentifier = "Microphone.Authorize";
  // Sends "Microphone.Authorize".
  void Authorize() const;
};

struct HardwareInfo {
  static constexpr const char* dictionaryKey = "hardwareInfo";

  std::string cpuArch;
  std::string cpuCores;
  std::string gpuName;
  std::string memory;
  std::string model;
  std::string os;
  std::string osVersion;

  void FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  friend bool operator==(const HardwareInfo&, const HardwareInfo&) = default;
};

struct AppCapabilities {
  static constexpr const char* dictionaryKey = "appCapabilities";
  static constexpr const char* requestRelaunchIdentifier = "AppCapabilities.RequestRelaunch";
  static constexpr const char* requestRebootIdentifier = "AppCapabilities.RequestReboot";

  bool supportsWebMiniRemote = true;
  bool supportsScreenSharePickerV2 = false;
  std::vector<std::string> supportedScreenSharePickers;
  bool supportsOverlayRotate = false;
  Camera camera;
  Microphone microphone;
  HardwareInfo hardwareInfo;

  // Updates the fields whose keys are present. The picker list keeps the string elements of the
  // list given; an entry that is not a list reads as an empty list.
  void FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary);

  // Send "AppCapabilities.RequestRelaunch" and "AppCapabilities.RequestReboot".
  void RequestRelaunch() const;
  void RequestReboot() const;
};

}  // namespace quolt
