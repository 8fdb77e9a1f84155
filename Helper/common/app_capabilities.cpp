#include "Helper/common/app_capabilities.h"

#include "Helper/common/cef_v8_conversion.h"
#include "Helper/common/voveve_value_support.h"

namespace quolt {

void CaptureDevice::FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  if (HasEntryOfType(dictionary, authorizationKey, VTYPE_DICTIONARY)) {
    authorization = CaptureDeviceState(dictionary->GetDictionary(authorizationKey));
  }
}

void Camera::Authorize() const {
  SendMessageWithoutArguments(authorizeIdentifier);
}

void Microphone::Authorize() const {
  SendMessageWithoutArguments(authorizeIdentifier);
}

void HardwareInfo::FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  using Keys = HardwareInfoDictionaryKeys;
  ReadIfPresent(dictionary, Keys::cpuArch, cpuArch);
  ReadIfPresent(dictionary, Keys::cpuCores, cpuCores);
  ReadIfPresent(dictionary, Keys::gpuName, gpuName);
  ReadIfPresent(dictionary, Keys::memory, memory);
  ReadIfPresent(dictionary, Keys::model, model);
  ReadIfPresent(dictionary, Keys::os, os);
  ReadIfPresent(dictionary, Keys::osVersion, osVersion);
}

void AppCapabilities::FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  if (!dictionary)
    return;
  using Keys = AppCapabilitiesKeys;
  ReadIfPresent(dictionary, Keys::supportsWebMiniRemote, supportsWebMiniRemote);
  ReadIfPresent(dictionary, Keys::supportsScreenSharePickerV2, supportsScreenSharePickerV2);
  if (HasEntryOfType(dictionary, Keys::supportedScreenSharePickers, VTYPE_LIST)) {
    supportedScreenSharePickers = ToVector(dictionary->GetList(Keys::supportedScreenSharePickers));
  }
  ReadIfPresent(dictionary, Keys::supportsOverlayRotate, supportsOverlayRotate);
  if (HasEntryOfType(dictionary, Camera::dictionaryKey, VTYPE_DICTIONARY))
    camera.FromCefDictionary(dictionary->GetDictionary(Camera::dictionaryKey));
  if (HasEntryOfType(dictionary, Microphone::dictionaryKey, VTYPE_DICTIONARY)) {
    microphone.FromCefDictionary(dictionary->GetDictionary(Microphone::dictionaryKey));
  }
  if (HasEntryOfType(dictionary, HardwareInfo::dictionaryKey, VTYPE_DICTIONARY)) {
    hardwareInfo.FromCefDictionary(dictionary->GetDictionary(HardwareInfo::dictionaryKey));
  }
}

void AppCapabilities::RequestRelaunch() const {
  SendMessageWithoutArguments(requestRelaunchIdentifier);
}

void AppCapabilities::RequestReboot() const {
  SendMessageWithoutArguments(requestRebootIdentifier);
}

}  // namespace quolt
