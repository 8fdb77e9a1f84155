#include "Helper/common/cef_v8_conversion.h"

#include <cstdint>

#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

// One conversion of a browser value into the page: walks it depth first and stops, making page
// null of the whole value, below the depth limit (the value comes from the browser, but a renderer
// must not run out of stack on any value).
class BrowserValueConverter {
 public:
  CefRefPtr<CefV8Value> Finish(CefRefPtr<CefV8Value> result) {
    if (!tooDeep_)
      return result;
    LOG(ERROR) << "Dropped browser value: nested deeper than the depth limit.";
    return CefV8Value::CreateNull();
  }

  CefRefPtr<CefV8Value> Value(const CefRefPtr<CefValue>& value) {
    if (!value || !value->IsValid())
      return CefV8Value::CreateNull();
    switch (value->GetType()) {
      case VTYPE_INVALID:
        return CefV8Value::CreateUndefined();
      case VTYPE_NULL:
        return CefV8Value::CreateNull();
      case VTYPE_BOOL:
        return CefV8Value::CreateBool(value->GetBool());
      case VTYPE_INT:
        return CefV8Value::CreateInt(value->GetInt());
      case VTYPE_DOUBLE:
        return CefV8Value::CreateDouble(value->GetDouble());
      case VTYPE_STRING:
        return CefV8Value::CreateString(value->GetString());
      case VTYPE_BINARY:
        return ToCEFV8Buffer(value->GetBinary());
      case VTYPE_DICTIONARY:
        return Object(value->GetDictionary());
      case VTYPE_LIST:
        return Array(value->GetList());
    }
    return CefV8Value::CreateUndefined();
  }

  CefRefPtr<CefV8Value> Object(const CefRefPtr<CefDictionaryValue>& dictionary) {
    if (!dictionary || !dictionary->IsValid())
      return CefV8Value::CreateNull();
    if (!Enter())
      return nullptr;
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
    if (object) {
      CefDictionaryValue::KeyList keys;
      dictionary->GetKeys(keys);
      for (const auto& key : keys) {
        CefRefPtr<CefV8Value> entry = Value(dictionary->GetValue(key));
        if (tooDeep_)
          break;
        object->SetValue(key, entry, V8_PROPERTY_ATTRIBUTE_NONE);
      }
    }
    --depth_;
    return object ? object : CefV8Value::CreateNull();
  }

  CefRefPtr<CefV8Value> Array(const CefRefPtr<CefListValue>& list) {
    if (!list || !list->IsValid())
      return CefV8Value::CreateNull();
    if (!Enter())
      return nullptr;
    const std::size_t size = list->GetSize();
    CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(size));
    for (std::size_t i = 0; array && i < size && !tooDeep_; ++i) {
      CefRefPtr<CefV8Value> element = Value(list->GetValue(i));
      if (!tooDeep_)
        array->SetValue(static_cast<int>(i), element);
    }
    --depth_;
    return array ? array : CefV8Value::CreateNull();
  }

 private:
  bool Enter() {
    if (tooDeep_ || depth_ >= kMaxPageValueDepth) {
      tooDeep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  int depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

CefRefPtr<CefV8Value> ToCEFV8Value(CefRefPtr<CefValue> value) {
  BrowserValueConverter converter;
  return converter.Finish(converter.Value(value));
}

CefRefPtr<CefV8Value> ToCEFV8Object(CefRefPtr<CefDictionaryValue> dictionary) {
  BrowserValueConverter converter;
  return converter.Finish(converter.Object(dictionary));
}

CefRefPtr<CefV8Value> ToCEFV8Array(CefRefPtr<CefListValue> list) {
  BrowserValueConverter converter;
  return converter.Finish(converter.Array(list));
}

CefRefPtr<CefV8Value> ToCEFV8Buffer(CefRefPtr<CefBinaryValue> binary) {
  if (!binary || !binary->IsValid())
    return CefV8Value::CreateNull();
  const std::size_t size = binary->GetSize();
  const void* data = binary->GetRawData();
  if (size > 0 && !data)
    return CefV8Value::CreateNull();
  CefRefPtr<CefV8Value> buffer = CefV8Value::CreateArrayBufferWithCopy(data, size);
  return buffer ? buffer : CefV8Value::CreateNull();
}

namespace {

// Where a converted page value goes: the result itself, an element of a list or an entry of a
// dictionary. Containers are made empty in their place and filled there, so nothing converted is
// copied again.
struct RootSlot {
  const CefRefPtr<CefValue>& value;
  void SetNull() const { value->SetNull(); }
  void SetBool(bool v) const { value->SetBool(v); }
  void SetInt(int v) const { value->SetInt(v); }
  void SetDouble(double v) const { value->SetDouble(v); }
  void SetString(const CefString& v) const { value->SetString(v); }
  CefRefPtr<CefListValue> NewList() const {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    value->SetList(list);  // held by reference
    return list;
  }
  CefRefPtr<CefDictionaryValue> NewDictionary() const {
    CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
    value->SetDictionary(dictionary);
    return dictionary;
  }
};

struct ElementSlot {
  const CefRefPtr<CefListValue>& list;
  std::size_t index;
  void SetNull() const { list->SetNull(index); }
  void SetBool(bool v) const { list->SetBool(index, v); }
  void SetInt(int v) const { list->SetInt(index, v); }
  void SetDouble(double v) const { list->SetDouble(index, v); }
  void SetString(const CefString& v) const { list->SetString(index, v); }
  CefRefPtr<CefListValue> NewList() const {
    list->SetList(index, CefListValue::Create());
    return list->GetList(index);  // the list held, not a copy
  }
  CefRefPtr<CefDictionaryValue> NewDictionary() const {
    list->SetDictionary(index, CefDictionaryValue::Create());
    return list->GetDictionary(index);
  }
};

struct EntrySlot {
  const CefRefPtr<CefDictionaryValue>& dictionary;
  const CefString& key;
  void SetNull() const { dictionary->SetNull(key); }
  void SetBool(bool v) const { dictionary->SetBool(key, v); }
  void SetInt(int v) const { dictionary->SetInt(key, v); }
  void SetDouble(double v) const { dictionary->SetDouble(key, v); }
  void SetString(const CefString& v) const { dictionary->SetString(key, v); }
  CefRefPtr<CefListValue> NewList() const {
    dictionary->SetList(key, CefListValue::Create());
    return dictionary->GetList(key);
  }
  CefRefPtr<CefDictionaryValue> NewDictionary() const {
    dictionary->SetDictionary(key, CefDictionaryValue::Create());
    return dictionary->GetDictionary(key);
  }
};

// One conversion of a page value: walks it depth first while keeping the path from the root (for
// cycles), the depth and the count of elements converted so far. Every limit is checked before the
// work it bounds; the first failure ends the conversion as a whole.
class PageValueConverter {
 public:
  CefRefPtr<CefValue> Convert(const CefRefPtr<CefV8Value>& value) {
    if (!value || !value->IsValid())
      return nullptr;
    CefRefPtr<CefValue> result = CefValue::Create();
    ConvertInto(value, RootSlot{result});
    if (!failure_)
      return result;
    LOG(ERROR) << "Dropped page value: " << failure_ << ".";
    return nullptr;
  }

 private:
  template <class Slot>
  void ConvertInto(const CefRefPtr<CefV8Value>& value, const Slot& slot) {
    if (failure_)
      return;
    if (!value || !value->IsValid()) {
      failure_ = "an element could not be read";
    } else if (value->IsUndefined() || value->IsNull()) {
      slot.SetNull();
    } else if (value->IsBool()) {
      slot.SetBool(value->GetBoolValue());
    } else if (value->IsDouble()) {
      slot.SetDouble(value->GetDoubleValue());
    } else if (value->IsInt()) {
      slot.SetInt(value->GetIntValue());
    } else if (value->IsUInt()) {
      slot.SetInt(static_cast<std::int32_t>(value->GetUIntValue()));
    } else if (value->IsString()) {
      slot.SetString(value->GetStringValue());
    } else if (value->IsDate()) {
      // The whole time, as the page reads it (milliseconds since the Unix epoch, exact in a double);
      // the browser layer's time base holds no invalid date: its zero stands for one.
      const CefBaseTime time = value->GetDateValue();
      if (time.val != 0)
        slot.SetDouble(time.ToJsTime());
      else
        slot.SetNull();
    } else if (value->IsArray()) {
      if (!EnterContainer(value))
        return;
      ConvertArray(value, slot.NewList());
      path_.pop_back();
    } else if (value->IsObject()) {
      if (!EnterContainer(value))
        return;
      ConvertObject(value, slot.NewDictionary());
      path_.pop_back();
    } else {
      slot.SetNull();
    }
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

  std::size_t Remaining() const { return kMaxPageValueElements - elements_; }

  bool Count(std::size_t elements) {
    if (elements > Remaining()) {
      failure_ = kTooMany;
      return false;
    }
    elements_ += elements;
    return true;
  }

  void ConvertArray(const CefRefPtr<CefV8Value>& array, const CefRefPtr<CefListValue>& list) {
    const int length = array->GetArrayLength();
    if (length <= 0 || !Count(static_cast<std::size_t>(length)))
      return;
    list->SetSize(static_cast<std::size_t>(length));
    for (int i = 0; i < length && !failure_; ++i) {
      ConvertInto(array->GetValue(i), ElementSlot{list, static_cast<std::size_t>(i)});
    }
  }

  void ConvertObject(const CefRefPtr<CefV8Value>& object, const CefRefPtr<CefDictionaryValue>& dictionary) {
    std::vector<CefString> keys;
    bool exceeded = false;
    if (!object->GetKeysWithinLimit(keys, Remaining(), exceeded))
      return;  // an object without keys
    if (exceeded) {
      failure_ = kTooMany;
      return;
    }
    Count(keys.size());
    for (const auto& key : keys) {
      if (failure_)
        break;
      ConvertInto(object->GetValue(key), EntrySlot{dictionary, key});
    }
  }

  static constexpr const char* kTooMany = "more than the element limit allows";

  std::vector<CefRefPtr<CefV8Value>> path_;
  std::size_t elements_ = 0;
  const char* failure_ = nullptr;
};

}  // namespace

CefRefPtr<CefValue> ToCefValue(CefRefPtr<CefV8Value> value) {
  return PageValueConverter().Convert(value);
}

bool IsCarriedPageValue(const CefRefPtr<CefV8Value>& value) {
  return value && value->IsValid() &&
         (value->IsUndefined() || value->IsNull() || value->IsBool() || value->IsDouble() || value->IsString() ||
          value->IsObject());
}

CefRefPtr<CefValue> ToIntCefValue(CefRefPtr<CefV8Value> value) {
  if (!value || !value->IsInt() || !value->IsValid())
    return nullptr;
  CefRefPtr<CefValue> result = CefValue::Create();
  result->SetInt(value->GetIntValue());
  return result;
}

CefRefPtr<CefListValue> ToCefListValue(const std::vector<std::string>& strings) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  for (std::size_t i = 0; i < strings.size(); ++i)
    list->SetString(i, strings[i]);
  return list;
}

std::vector<std::string> ToVector(CefRefPtr<CefListValue> list) {
  std::vector<std::string> strings;
  if (!list)
    return strings;
  for (std::size_t i = 0; i < list->GetSize(); ++i) {
    if (list->GetType(i) == VTYPE_STRING)
      strings.push_back(list->GetString(i).ToString());
  }
  return strings;
}

}  // namespace quolt
