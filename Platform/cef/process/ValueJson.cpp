#include "Platform/cef/process/ValueJson.h"

namespace cef_process {

CefRefPtr<CefValue> ValueFromJson(const nlohmann::json& json) {
  CefRefPtr<CefValue> value = CefValue::Create();
  if (json.is_boolean()) {
    value->SetBool(json.get<bool>());
  } else if (json.is_number_integer()) {
    value->SetInt(json.get<int>());
  } else if (json.is_number()) {
    value->SetDouble(json.get<double>());
  } else if (json.is_string()) {
    value->SetString(json.get<std::string>());
  } else if (json.is_array()) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    for (std::size_t i = 0; i < json.size(); ++i)
      list->SetValue(i, ValueFromJson(json[i]));
    value->SetList(list);
  } else if (json.is_object()) {
    CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
    for (const auto& [key, entry] : json.items())
      dictionary->SetValue(key, ValueFromJson(entry));
    value->SetDictionary(dictionary);
  }
  return value;
}

nlohmann::json JsonFromValue(const CefRefPtr<CefValue>& value) {
  if (!value)
    return nullptr;
  switch (value->GetType()) {
    case VTYPE_BOOL:
      return value->GetBool();
    case VTYPE_INT:
      return value->GetInt();
    case VTYPE_DOUBLE:
      return value->GetDouble();
    case VTYPE_STRING:
      return value->GetString().ToString();
    case VTYPE_BINARY:
      return {{"binary", value->GetBinary()->GetSize()}};
    case VTYPE_LIST: {
      nlohmann::json array = nlohmann::json::array();
      CefRefPtr<CefListValue> list = value->GetList();
      for (std::size_t i = 0; i < list->GetSize(); ++i)
        array.push_back(JsonFromValue(list->GetValue(i)));
      return array;
    }
    case VTYPE_DICTIONARY: {
      nlohmann::json object = nlohmann::json::object();
      CefRefPtr<CefDictionaryValue> dictionary = value->GetDictionary();
      CefDictionaryValue::KeyList keys;
      dictionary->GetKeys(keys);
      for (const auto& key : keys)
        object[key.ToString()] = JsonFromValue(dictionary->GetValue(key));
      return object;
    }
    default:
      return nullptr;
  }
}

}  // namespace cef_process
