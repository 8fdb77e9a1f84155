#include "Helper/common/virtual_camera.h"

#include "Helper/common/cef_v8_conversion.h"
#include "Helper/common/voveve_value_support.h"

namespace quolt {

void VirtualCamera::FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  if (!dictionary)
    return;
  if (dictionary->HasKey(VirtualCameraState::dictionaryKey)) {
    state.FromCefDictionary(dictionary->GetDictionary(VirtualCameraState::dictionaryKey));
  }
  clients = dictionary->HasKey(clientsKey) ? ToVector(dictionary->GetList(clientsKey)) : std::vector<std::string>{};
  clientsKnown = dictionary->HasKey(clientsKnownKey) && dictionary->GetBool(clientsKnownKey);
}

void VirtualCamera::Install() const {
  SendMessageWithoutArguments(installIdentifier);
}

void VirtualCamera::Uninstall() const {
  SendMessageWithoutArguments(uninstallIdentifier);
}

void VirtualCamera::Authorize() const {
  SendMessageWithoutArguments(authorizeIdentifier);
}

}  // namespace quolt
