#include "Helper/common/voveve_value_support.h"

#include "Helper/common/v8_utility.h"

namespace quolt {

void ReadIfPresent(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, bool& field) {
  if (dictionary && dictionary->HasKey(key))
    field = dictionary->GetBool(key);
}

void ReadIfPresent(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, std::int32_t& field) {
  if (dictionary && dictionary->HasKey(key))
    field = dictionary->GetInt(key);
}

void ReadIfPresent(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, std::string& field) {
  if (dictionary && dictionary->HasKey(key))
    field = dictionary->GetString(key).ToString();
}

void SendMessageWithoutArguments(const char* name) {
  SendMessage(CefProcessMessage::Create(name));
}

void SendMessage(const CefRefPtr<CefProcessMessage>& message) {
  SendProcessMessageToCurrentV8ContextBrowser(message);
}

}  // namespace quolt
