#include "Helper/common/virtual_camera.h"

#include "Helper/common/cef_v8_conversion.h"
#include "Helper/common/voveve_value_support.h"

namespace quolt {

void VirtualCamera::FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  if (!dictionary)
    return;
  if (HasEntryOfType(dictionary, VirtualCameraState::dictionaryKey, VTYPE_DICTIONARY)) {
    state.FromCefDictionary(dictionary->GetDictionary(VirtualCameraState::dictionaryKey));
  }
  // Absent, or dropped for another kind: no clients, and not known.
  clients = HasEntryOfType(dictionary, clientsKey, VTYPE_LIST) ? ToVector(dictionary->GetList(clientsKey))
                                                               : std::vector<std::string>{};
  clientsKnown = HasEntryOfType(dictionary, clientsKnownKey, VTYPE_BOOL) && dictionary->GetBool(clientsKnownKey);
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
