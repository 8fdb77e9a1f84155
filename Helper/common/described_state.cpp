#include "Helper/common/described_state.h"

#include "Helper/common/voveve_value_support.h"

namespace quolt {

void DescribedState::FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  ReadIfPresent(dictionary, rawStateKey, rawState);
  ReadIfPresent(dictionary, descriptionKey, description);
  ReadIfPresent(dictionary, additionalInfoKey, additionalInfo);
}

CefRefPtr<CefDictionaryValue> DescribedState::ToCefDictionary() const {
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  dictionary->SetInt(rawStateKey, rawState);
  dictionary->SetString(descriptionKey, description);
  dictionary->SetString(additionalInfoKey, additionalInfo);
  return dictionary;
}

}  // namespace quolt
