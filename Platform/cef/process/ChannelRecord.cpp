#include "Platform/cef/process/ChannelRecord.h"

#include <cstring>
#include <utility>

namespace cef_process {
namespace {

enum Tag : unsigned char {
  kAbsent = 0,
  kNull,
  kBool,
  kInt,
  kDouble,
  kString,
  kBinary,
  kList,
  kDictionary,
};

class Writer {
 public:
  explicit Writer(std::vector<unsigned char>& out) : out_(out) {}
  template <class T>
  void Put(T value) {
    Append(&value, sizeof(T));
  }
  void PutBytes(const void* data, std::size_t size) {
    Put(static_cast<std::uint32_t>(size));
    Append(data, size);
  }
  void Append(const void* data, std::size_t size) {
    if (size == 0)
      return;
    const std::size_t at = out_.size();
    out_.resize(at + size);
    std::memcpy(out_.data() + at, data, size);
  }
  bool Full() const { return out_.size() > kMaxRecordBytes; }

  bool PutValue(const CefRefPtr<CefValue>& value, int depth) {
    if (Full())
      return false;
    if (depth > kMaxValueDepth)
      return false;
    switch (value->GetType()) {
      case VTYPE_BOOL:
        Put(kBool);
        Put(static_cast<unsigned char>(value->GetBool()));
        return true;
      case VTYPE_INT:
        Put(kInt);
        Put(static_cast<std::int32_t>(value->GetInt()));
        return true;
      case VTYPE_DOUBLE:
        Put(kDouble);
        Put(value->GetDouble());
        return true;
      case VTYPE_STRING: {
        Put(kString);
        const std::string text = value->GetString().ToString();
        PutBytes(text.data(), text.size());
        return true;
      }
      case VTYPE_BINARY: {
        Put(kBinary);
        CefRefPtr<CefBinaryValue> binary = value->GetBinary();
        std::vector<unsigned char> bytes(binary->GetSize());
        if (!bytes.empty())
          binary->GetData(bytes.data(), bytes.size(), 0);
        PutBytes(bytes.data(), bytes.size());
        return true;
      }
      case VTYPE_LIST: {
        Put(kList);
        CefRefPtr<CefListValue> list = value->GetList();
        Put(static_cast<std::uint32_t>(list->GetSize()));
        for (std::size_t i = 0; i < list->GetSize(); ++i) {
          if (!PutValue(list->GetValue(i), depth + 1))
            return false;
        }
        return true;
      }
      case VTYPE_DICTIONARY: {
        Put(kDictionary);
        CefRefPtr<CefDictionaryValue> dictionary = value->GetDictionary();
        CefDictionaryValue::KeyList keys;
        dictionary->GetKeys(keys);
        Put(static_cast<std::uint32_t>(keys.size()));
        for (const auto& key : keys) {
          const std::string text = key.ToString();
          PutBytes(text.data(), text.size());
          if (!PutValue(dictionary->GetValue(key), depth + 1))
            return false;
        }
        return true;
      }
      default:
        Put(kNull);
        return true;
    }
  }

 private:
  std::vector<unsigned char>& out_;
};

class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size) : data_(data), left_(size) {}
  std::size_t left() const { return left_; }

  template <class T>
  bool Get(T& value) {
    if (left_ < sizeof(T))
      return Fail("the record ends early");
    std::memcpy(&value, data_, sizeof(T));
    data_ += sizeof(T);
    left_ -= sizeof(T);
    return true;
  }
  bool GetBytes(std::string& out) {
    std::uint32_t size = 0;
    if (!Get(size))
      return false;
    if (size > left_)
      return Fail("a length runs past the end of the record");
    out.assign(reinterpret_cast<const char*>(data_), size);
    data_ += size;
    left_ -= size;
    return true;
  }
  // A count of items that each take at least `minimum` bytes.
  bool GetCount(std::uint32_t& count, std::size_t minimum) {
    if (!Get(count))
      return false;
    if (count > left_ / minimum)
      return Fail("a count is larger than the record can hold");
    return true;
  }

  bool GetValue(CefRefPtr<CefValue>& value, int depth) {
    if (depth > kMaxValueDepth)
      return Fail("values nest too deeply");
    unsigned char tag = 0;
    if (!Get(tag))
      return false;
    value = CefValue::Create();
    switch (tag) {
      case kNull:
        return true;
      case kBool: {
        unsigned char flag = 0;
        if (!Get(flag))
          return false;
        if (flag > 1)
          return Fail("a boolean is neither 0 nor 1");
        value->SetBool(flag == 1);
        return true;
      }
      case kInt: {
        std::int32_t number = 0;
        if (!Get(number))
          return false;
        value->SetInt(number);
        return true;
      }
      case kDouble: {
        double number = 0;
        if (!Get(number))
          return false;
        value->SetDouble(number);
        return true;
      }
      case kString: {
        std::string text;
        if (!GetBytes(text))
          return false;
        value->SetString(text);
        return true;
      }
      case kBinary: {
        std::string bytes;
        if (!GetBytes(bytes))
          return false;
        value->SetBinary(CefBinaryValue::Create(bytes.data(), bytes.size()));
        return true;
      }
      case kList: {
        std::uint32_t count = 0;
        if (!GetCount(count, 1))
          return false;
        CefRefPtr<CefListValue> list = CefListValue::Create();
        list->SetSize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
          CefRefPtr<CefValue> item;
          if (!GetValue(item, depth + 1))
            return false;
          list->SetValue(i, item);
        }
        value->SetList(list);
        return true;
      }
      case kDictionary: {
        std::uint32_t count = 0;
        if (!GetCount(count, sizeof(std::uint32_t) + 1))
          return false;
        CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
        for (std::uint32_t i = 0; i < count; ++i) {
          std::string key;
          CefRefPtr<CefValue> item;
          if (!GetBytes(key) || !GetValue(item, depth + 1))
            return false;
          dictionary->SetValue(key, item);
        }
        value->SetDictionary(dictionary);
        return true;
      }
      default:
        return Fail("a value has an unknown type");
    }
  }

  bool Fail(const char* reason) {
    if (error_.empty())
      error_ = reason;
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  const unsigned char* data_;
  std::size_t left_;
  std::string error_;
};

}  // namespace

bool Encode(const Record& record, std::vector<unsigned char>& out, std::string& error) {
  out.clear();
  Writer writer(out);
  writer.Put(static_cast<std::uint8_t>(record.kind));
  writer.Put(record.flags);
  writer.Put(record.browser);
  writer.Put(record.frame);
  writer.Put(record.parent);
  writer.Put(record.request);
  writer.PutBytes(record.text.data(), record.text.size());
  if (!record.value) {
    writer.Put(kAbsent);
  } else if (!writer.PutValue(record.value, 1)) {
    error = writer.Full() ? "the record is larger than a record may be" : "values nest too deeply";
    return false;
  }
  if (writer.Full()) {
    error = "the record is larger than a record may be";
    return false;
  }
  return true;
}

bool Decode(const unsigned char* data, std::size_t size, Record& record, std::string& error) {
  if (size > kMaxRecordBytes) {
    error = "the record is larger than a record may be";
    return false;
  }
  Reader reader(data, size);
  std::uint8_t kind = 0;
  Record decoded;
  if (!reader.Get(kind) || !reader.Get(decoded.flags) || !reader.Get(decoded.browser) || !reader.Get(decoded.frame) ||
      !reader.Get(decoded.parent) || !reader.Get(decoded.request) || !reader.GetBytes(decoded.text)) {
    error = reader.error();
    return false;
  }
  if (kind < static_cast<std::uint8_t>(RecordKind::CreateBrowser) ||
      kind > static_cast<std::uint8_t>(RecordKind::ContextReady)) {
    error = "the record has an unknown kind";
    return false;
  }
  decoded.kind = static_cast<RecordKind>(kind);
  unsigned char tag = 0;
  if (reader.left() > 0 && data[size - reader.left()] == kAbsent) {
    reader.Get(tag);
  } else if (!reader.GetValue(decoded.value, 1)) {
    error = reader.error();
    return false;
  }
  if (reader.left() != 0) {
    error = "the record carries bytes after its end";
    return false;
  }
  record = std::move(decoded);
  return true;
}

const char* KindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::CreateBrowser:
      return "CreateBrowser";
    case RecordKind::DestroyBrowser:
      return "DestroyBrowser";
    case RecordKind::CreateFrame:
      return "CreateFrame";
    case RecordKind::Navigate:
      return "Navigate";
    case RecordKind::RunScript:
      return "RunScript";
    case RecordKind::ProcessMessage:
      return "ProcessMessage";
    case RecordKind::FocusChanged:
      return "FocusChanged";
    case RecordKind::ScriptResult:
      return "ScriptResult";
    case RecordKind::ContextReady:
      return "ContextReady";
  }
  return "unknown";
}

}  // namespace cef_process
