// The virtual camera as the browser process reports it under "virtualCamera": its state (a number
// with a description), the applications watching it and whether that list is known; with the
// requests a page makes about it (install, uninstall, authorize).
// Threading: plain copyable records; requests run on the renderer main thread inside a page call.
#pragma once

#include <string>
#include <vector>

#include "Helper/common/described_state.h"

namespace quolt {

struct VirtualCameraState : DescribedState {
  static constexpr const char* dictionaryKey = "state";
};

struct VirtualCamera {
  static constexpr const char* dictionaryKey = "virtualCamera";
  static constexpr const char* clientsKey = "clients";
  static constexpr const char* clientsKnownKey = "clientsKnown";
  static constexpr const char* installIdentifier = "VirtualCamera.Install";
  static constexpr const char* uninstallIdentifier = "VirtualCamera.Uninstall";
  static constexpr const char* authorizeIdentifier = "VirtualCamera.Authorize";

  VirtualCameraState state;
  std::vector<std::string> clients;
  bool clientsKnown = false;

  // "state" updates the state in place (missing keys keep their values) and a missing "state"
  // keeps it; "clients" and "clientsKnown" are replaced, and a missing one clears. A "clients"
  // entry that is not a list reads as an empty list.
  void FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary);

  void Install() const;
  void Uninstall() const;
  void Authorize() const;
};

}  // namespace quolt
