#include "Helper/common/voveve_projection_object.h"

namespace quolt {

CefRefPtr<CefV8Value> VoveveProjectionObject::AttachPageObject(
    const CefRefPtr<CefV8Value>& target,
    const CefRefPtr<CefV8Context>& context,
    const char* name,
    const CefRefPtr<CefV8Accessor>& accessor,
    const std::function<void(const CefRefPtr<CefV8Value>&)>& defineMembers) {
  if (!target || !context || !context->Enter())
    return nullptr;
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(accessor, nullptr);
  if (object) {
    defineMembers(object);
    target->SetValue(name, object, V8_PROPERTY_ATTRIBUTE_NONE);
  }
  context->Exit();
  return object;
}

bool VoveveProjectionObject::ReplaceStateEntry(const CefRefPtr<CefDictionaryValue>& dictionary,
                                               const char* key,
                                               const char* valueKey,
                                               const CefRefPtr<CefValue>& value) {
  if (!dictionary || !dictionary->HasKey(key))
    return false;
  CefRefPtr<CefDictionaryValue> entry = CefDictionaryValue::Create();
  entry->SetValue(valueKey, value);
  dictionary->Remove(key);
  dictionary->SetDictionary(key, entry);
  return true;
}

void VoveveProjectionObject::RunCallbacksWith(const char* registryName, const CefRefPtr<CefValue>& value) {
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  arguments->SetValue(0, value);
  callbackExecutor_.ExecuteCallbacksWithArgumentsForFunctionName(registryName, arguments);
}

}  // namespace quolt
