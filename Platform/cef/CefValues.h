// The browser layer's values as they travel in process messages: CefValue (one value of any type),
// CefListValue, CefDictionaryValue (keys in sorted order) and CefBinaryValue.
// Containers copy what is set into them; getters of complex types (binary, dictionary, list) return
// references to the data held, so writing through them changes the container.
// Threading: not synchronised; one thread uses a value at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Platform/cef/CefRefCount.h"
#include "Platform/cef/CefString.h"

enum cef_value_type_t {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
};
using CefValueType = cef_value_type_t;

namespace cef_internal {
struct Node;
struct ListData;
struct DictData;
using BinaryData = std::vector<unsigned char>;
}  // namespace cef_internal

class CefDictionaryValue;
class CefListValue;

class CefBinaryValue final : public virtual CefBaseRefCounted {
 public:
  // A copy of `size` bytes at `data`; null when data is null while size is not zero.
  static CefRefPtr<CefBinaryValue> Create(const void* data, std::size_t size);

  bool IsValid() const { return true; }
  bool IsSame(const CefRefPtr<CefBinaryValue>& that) const;
  bool IsEqual(const CefRefPtr<CefBinaryValue>& that) const;
  CefRefPtr<CefBinaryValue> Copy() const;
  // The bytes held, or null for an empty value.
  const void* GetRawData() const;
  std::size_t GetSize() const;
  // Copies up to buffer_size bytes from data_offset on; returns the count copied.
  std::size_t GetData(void* buffer, std::size_t buffer_size, std::size_t data_offset) const;

  explicit CefBinaryValue(std::shared_ptr<cef_internal::BinaryData> data);
  const std::shared_ptr<cef_internal::BinaryData>& data() const { return data_; }

 private:
  std::shared_ptr<cef_internal::BinaryData> data_;
  IMPLEMENT_REFCOUNTING(CefBinaryValue);
};

class CefValue final : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefValue> Create();  // a value of type VTYPE_NULL

  bool IsValid() const { return true; }
  bool IsSame(const CefRefPtr<CefValue>& that) const;
  bool IsEqual(const CefRefPtr<CefValue>& that) const;
  CefRefPtr<CefValue> Copy() const;
  CefValueType GetType() const;

  bool GetBool() const;
  int GetInt() const;
  double GetDouble() const;  // an int is widened
  CefString GetString() const;
  CefRefPtr<CefBinaryValue> GetBinary() const;
  CefRefPtr<CefDictionaryValue> GetDictionary() const;
  CefRefPtr<CefListValue> GetList() const;

  bool SetNull();
  bool SetBool(bool value);
  bool SetInt(int value);
  bool SetDouble(double value);
  bool SetString(const CefString& value);
  // The complex setters keep a reference to the given data (no copy).
  bool SetBinary(const CefRefPtr<CefBinaryValue>& value);
  bool SetDictionary(const CefRefPtr<CefDictionaryValue>& value);
  bool SetList(const CefRefPtr<CefListValue>& value);

  CefValue();
  explicit CefValue(cef_internal::Node node);
  ~CefValue() override;
  const cef_internal::Node& node() const { return *node_; }

 private:
  std::unique_ptr<cef_internal::Node> node_;
  IMPLEMENT_REFCOUNTING(CefValue);
};

class CefListValue final : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  bool IsValid() const { return true; }
  bool IsOwned() const { return false; }
  bool IsReadOnly() const { return false; }
  bool IsSame(const CefRefPtr<CefListValue>& that) const;
  bool IsEqual(const CefRefPtr<CefListValue>& that) const;
  CefRefPtr<CefListValue> Copy() const;

  // Grows with null values or shrinks.
  bool SetSize(std::size_t size);
  std::size_t GetSize() const;
  bool Clear();
  bool Remove(std::size_t index);

  // VTYPE_INVALID for an index the list does not hold.
  CefValueType GetType(std::size_t index) const;
  CefRefPtr<CefValue> GetValue(std::size_t index) const;  // null for an index not held
  bool GetBool(std::size_t index) const;
  int GetInt(std::size_t index) const;
  double GetDouble(std::size_t index) const;
  CefString GetString(std::size_t index) const;
  CefRefPtr<CefBinaryValue> GetBinary(std::size_t index) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(std::size_t index) const;
  CefRefPtr<CefListValue> GetList(std::size_t index) const;

  // Setting past the end grows the list with null values; complex values are copied in.
  bool SetValue(std::size_t index, const CefRefPtr<CefValue>& value);
  bool SetNull(std::size_t index);
  bool SetBool(std::size_t index, bool value);
  bool SetInt(std::size_t index, int value);
  bool SetDouble(std::size_t index, double value);
  bool SetString(std::size_t index, const CefString& value);
  bool SetBinary(std::size_t index, const CefRefPtr<CefBinaryValue>& value);
  bool SetDictionary(std::size_t index, const CefRefPtr<CefDictionaryValue>& value);
  bool SetList(std::size_t index, const CefRefPtr<CefListValue>& value);

  explicit CefListValue(std::shared_ptr<cef_internal::ListData> data);
  const std::shared_ptr<cef_internal::ListData>& data() const { return data_; }

 private:
  bool Set(std::size_t index, cef_internal::Node node);
  std::shared_ptr<cef_internal::ListData> data_;
  IMPLEMENT_REFCOUNTING(CefListValue);
};

class CefDictionaryValue final : public virtual CefBaseRefCounted {
 public:
  using KeyList = std::vector<CefString>;
  static CefRefPtr<CefDictionaryValue> Create();

  bool IsValid() const { return true; }
  bool IsOwned() const { return false; }
  bool IsReadOnly() const { return false; }
  bool IsSame(const CefRefPtr<CefDictionaryValue>& that) const;
  bool IsEqual(const CefRefPtr<CefDictionaryValue>& that) const;
  // A deep copy; with exclude_empty_children, empty dictionaries and lists are left out.
  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) const;

  std::size_t GetSize() const;
  bool Clear();
  bool HasKey(const CefString& key) const;
  // The keys in sorted (UTF-8 byte) order.
  bool GetKeys(KeyList& keys) const;
  bool Remove(const CefString& key);

  CefValueType GetType(const CefString& key) const;          // VTYPE_INVALID for a missing key
  CefRefPtr<CefValue> GetValue(const CefString& key) const;  // null for a missing key
  bool GetBool(const CefString& key) const;
  int GetInt(const CefString& key) const;
  double GetDouble(const CefString& key) const;
  CefString GetString(const CefString& key) const;
  CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) const;
  CefRefPtr<CefListValue> GetList(const CefString& key) const;

  // Complex values are copied in.
  bool SetValue(const CefString& key, const CefRefPtr<CefValue>& value);
  bool SetNull(const CefString& key);
  bool SetBool(const CefString& key, bool value);
  bool SetInt(const CefString& key, int value);
  bool SetDouble(const CefString& key, double value);
  bool SetString(const CefString& key, const CefString& value);
  bool SetBinary(const CefString& key, const CefRefPtr<CefBinaryValue>& value);
  bool SetDictionary(const CefString& key, const CefRefPtr<CefDictionaryValue>& value);
  bool SetList(const CefString& key, const CefRefPtr<CefListValue>& value);

  explicit CefDictionaryValue(std::shared_ptr<cef_internal::DictData> data);
  const std::shared_ptr<cef_internal::DictData>& data() const { return data_; }

 private:
  const cef_internal::Node* Find(const CefString& key) const;
  bool Set(const CefString& key, cef_internal::Node node);
  std::shared_ptr<cef_internal::DictData> data_;
  IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};
