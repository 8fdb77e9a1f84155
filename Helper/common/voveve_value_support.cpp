#include "Helper/common/voveve_value_support.h"

#include "Helper/common/v8_utility.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

const char* KindName(cef_value_type_t type) {
  switch (type) {
    case VTYPE_INVALID:
      return "nothing";
    case VTYPE_NULL:
      return "null";
    case VTYPE_BOOL:
      return "a boolean";
    case VTYPE_INT:
      return "an integer";
    case VTYPE_DOUBLE:
      return "a double";
    case VTYPE_STRING:
      return "a string";
    case VTYPE_BINARY:
      return "binary data";
    case VTYPE_DICTIONARY:
      return "a dictionary";
    case VTYPE_LIST:
      return "a list";
  }
  return "an unknown kind";
}

}  // namespace

bool HasEntryOfType(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, cef_value_type_t type) {
  if (!dictionary || !dictionary->HasKey(key))
    return false;
  const cef_value_type_t held = dictionary->GetType(key);
  if (held == type)
    return true;
  LOG(ERROR) << "Dropped browser report field '" << key << "': expected " << KindName(type) << ", got "
             << KindName(held) << ".";
  return false;
}

void ReadIfPresent(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, bool& field) {
  if (HasEntryOfType(dictionary, key, VTYPE_BOOL))
    field = dictionary->GetBool(key);
}

void ReadIfPresent(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, std::int32_t& field) {
  if (HasEntryOfType(dictionary, key, VTYPE_INT))
    field = dictionary->GetInt(key);
}

void ReadIfPresent(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, std::string& field) {
  if (HasEntryOfType(dictionary, key, VTYPE_STRING))
    field = dictionary->GetString(key).ToString();
}

bool SendMessage(const CefRefPtr<CefProcessMessage>& message) {
  return SendProcessMessageToCurrentV8ContextBrowser(message);
}

void SendMessageWithoutArguments(const char* name) {
  static_cast<void>(SendMessage(CefProcessMessage::Create(name)));
}

}  // namespace quolt
