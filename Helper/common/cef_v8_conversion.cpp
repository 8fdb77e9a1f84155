#include "Helper/common/cef_v8_conversion.h"

#include <cstdint>

#include "Platform/cef/CefLogging.h"

namespace quolt {

CefRefPtr<CefV8Value> ToCEFV8Value(CefRefPtr<CefValue> value) {
  if (!value || !value->IsValid()) return CefV8Value::CreateNull();
  switch (value->GetType()) {
    case VTYPE_INVALID: return CefV8Value::CreateUndefined();
    case VTYPE_NULL: return CefV8Value::CreateNull();
    case VTYPE_BOOL: return CefV8Value::CreateBool(value->GetBool());
    case VTYPE_INT: return CefV8Value::CreateInt(value->GetInt());
    case VTYPE_DOUBLE: return CefV8Value::CreateDouble(value->GetDouble());
    case VTYPE_STRING: return CefV8Value::CreateString(value->GetString());
    case VTYPE_BINARY: return ToCEFV8Buffer(value->GetBinary());
    case VTYPE_DICTIONARY: return ToCEFV8Object(value->GetDictionary());
    case VTYPE_LIST: return ToCEFV8Array(value->GetList());
  }
  return CefV8Value::CreateUndefined();
}

CefRefPtr<CefV8Value> ToCEFV8Object(CefRefPtr<CefDictionaryValue> dictionary) {
  if (!dictionary || !dictionary->IsValid()) return CefV8Value::CreateNull();
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  if (!object) return CefV8Value::CreateNull();
  CefDictionaryValue::KeyList keys;
  dictionary->GetKeys(keys);
  for (const auto& key : keys) {
    object->SetValue(key, ToCEFV8Value(dictionary->GetValue(key)), V8_PROPERTY_ATTRIBUTE_NONE);
  }
  return object;
}

CefRefPtr<CefV8Value> ToCEFV8Array(CefRefPtr<CefListValue> list) {
  if (!list || !list->IsValid()) return CefV8Value::CreateNull();
  const std::size_t size = list->GetSize();
  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(size));
  if (!array) return CefV8Value::CreateNull();
  for (std::size_t i = 0; i < size; ++i) array->SetValue(static_cast<int>(i), ToCEFV8Value(list->GetValue(i)));
  return array;
}

CefRefPtr<CefV8Value> ToCEFV8Buffer(CefRefPtr<CefBinaryValue> binary) {
  if (!binary || !binary->IsValid()) return CefV8Value::CreateNull();
  const std::size_t size = binary->GetSize();
  const void* data = binary->GetRawData();
  if (size > 0 && !data) return CefV8Value::CreateNull();
  CefRefPtr<CefV8Value> buffer = CefV8Value::CreateArrayBufferWithCopy(data, size);
  return buffer ? buffer : CefV8Value::CreateNull();
}

namespace {

// One conversion of a page value: walks it depth first while keeping the path from the root (for
// cycles), the depth and the count of elements converted so far.
class PageValueConverter {
 public:
  CefRefPtr<CefValue> Convert(const CefRefPtr<CefV8Value>& value) {
    CefRefPtr<CefValue> result = ConvertValue(value);
    if (!failure_) return result;
    LOG(ERROR) << "Dropped page value: " << failure_ << ".";
    return nullptr;
  }

 private:
  CefRefPtr<CefValue> ConvertValue(const CefRefPtr<CefV8Value>& value) {
    if (!value || !value->IsValid() || failure_) return nullptr;
    CefRefPtr<CefValue> result = CefValue::Create();
    if (value->IsUndefined() || value->IsNull()) {
      result->SetNull();
    } else if (value->IsBool()) {
      result->SetBool(value->GetBoolValue());
    } else if (value->IsDouble()) {
      result->SetDouble(value->GetDoubleValue());
    } else if (value->IsInt()) {
      result->SetInt(value->GetIntValue());
    } else if (value->IsUInt()) {
      result->SetInt(static_cast<std::int32_t>(value->GetUIntValue()));
    } else if (value->IsString()) {
      result->SetString(value->GetStringValue());
    } else if (value->IsDate()) {
      result->SetInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(value->GetDateValue().val)));
    } else if (value->IsArray() || value->IsObject()) {
      if (!EnterContainer(value)) return nullptr;
      value->IsArray() ? ConvertArray(value, result) : ConvertObject(value, result);
      path_.pop_back();
      if (failure_) return nullptr;
    } else {
      result->SetNull();
    }
    return result;
  }

  bool EnterContainer(const CefRefPtr<CefV8Value>& value) {
    if (static_cast<int>(path_.size()) >= kMaxPageValueDepth) {
      failure_ = "nested deeper than the depth limit";
      return false;
    }
    for (const auto& ancestor : path_) {
      if (ancestor->IsSame(value)) {
        failure_ = "it contains itself";
        return false;
      }
    }
    path_.push_back(value);
    return true;
  }

  bool Count(std::size_t elements) {
    if (elements > kMaxPageValueElements - elements_) {
      failure_ = "more than the element limit allows";
      return false;
    }
    elements_ += elements;
    return true;
  }

  void ConvertArray(const CefRefPtr<CefV8Value>& array, const CefRefPtr<CefValue>& result) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    const int length = array->GetArrayLength();
    if (length > 0 && Count(static_cast<std::size_t>(length))) {
      for (int i = 0; i < length && !failure_; ++i) {
        CefRefPtr<CefValue> element = ConvertValue(array->GetValue(i));
        if (element) list->SetValue(static_cast<std::size_t>(i), element);
      }
    }
    result->SetList(list);
  }

  void ConvertObject(const CefRefPtr<CefV8Value>& object, const CefRefPtr<CefValue>& result) {
    CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
    std::vector<CefString> keys;
    if (object->GetKeys(keys) && Count(keys.size())) {
      for (const auto& key : keys) {
        if (failure_) break;
        CefRefPtr<CefValue> entry = ConvertValue(object->GetValue(key));
        if (entry) dictionary->SetValue(key, entry);
      }
    }
    result->SetDictionary(dictionary);
  }

  std::vector<CefRefPtr<CefV8Value>> path_;
  std::size_t elements_ = 0;
  const char* failure_ = nullptr;
};

}  // namespace

CefRefPtr<CefValue> ToCefValue(CefRefPtr<CefV8Value> value) { return PageValueConverter().Convert(value); }

CefRefPtr<CefValue> ToIntCefValue(CefRefPtr<CefV8Value> value) {
  if (!value || !value->IsInt() || !value->IsValid()) return nullptr;
  CefRefPtr<CefValue> result = CefValue::Create();
  result->SetInt(value->GetIntValue());
  return result;
}

CefRefPtr<CefListValue> ToCefListValue(const std::vector<std::string>& strings) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  for (std::size_t i = 0; i < strings.size(); ++i) list->SetString(i, strings[i]);
  return list;
}

std::vector<std::string> ToVector(CefRefPtr<CefListValue> list) {
  std::vector<std::string> strings;
  if (!list) return strings;
  for (std::size_t i = 0; i < list->GetSize(); ++i) {
    if (list->GetType(i) == VTYPE_STRING) strings.push_back(list->GetString(i).ToString());
  }
  return strings;
}

}  // namespace quolt
