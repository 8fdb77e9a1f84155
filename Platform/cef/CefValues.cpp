#include <algorithm>
#include <cstring>

#include "Platform/cef/CefValues.h"
#include "Platform/cef/ValueNode.h"

using namespace cef_internal;

// --- CefBinaryValue ---

CefBinaryValue::CefBinaryValue(std::shared_ptr<BinaryData> data) : data_(std::move(data)) {}

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, std::size_t size) {
  if (!data && size > 0)
    return nullptr;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return new CefBinaryValue(std::make_shared<BinaryData>(bytes, bytes + size));
}

bool CefBinaryValue::IsSame(const CefRefPtr<CefBinaryValue>& that) const {
  return that && that->data_ == data_;
}

bool CefBinaryValue::IsEqual(const CefRefPtr<CefBinaryValue>& that) const {
  return that && *that->data_ == *data_;
}

CefRefPtr<CefBinaryValue> CefBinaryValue::Copy() const {
  return new CefBinaryValue(std::make_shared<BinaryData>(*data_));
}

const void* CefBinaryValue::GetRawData() const {
  return data_->empty() ? nullptr : data_->data();
}

std::size_t CefBinaryValue::GetSize() const {
  return data_->size();
}

std::size_t CefBinaryValue::GetData(void* buffer, std::size_t buffer_size, std::size_t data_offset) const {
  if (!buffer || data_offset >= data_->size())
    return 0;
  const std::size_t count = std::min(buffer_size, data_->size() - data_offset);
  std::memcpy(buffer, data_->data() + data_offset, count);
  return count;
}

// --- CefValue ---

CefValue::CefValue() : node_(std::make_unique<Node>()) {}
CefValue::CefValue(Node node) : node_(std::make_unique<Node>(std::move(node))) {}
CefValue::~CefValue() = default;

CefRefPtr<CefValue> CefValue::Create() {
  return new CefValue();
}

bool CefValue::IsSame(const CefRefPtr<CefValue>& that) const {
  return that.get() == this;
}

bool CefValue::IsEqual(const CefRefPtr<CefValue>& that) const {
  return that && DeepEqual(*node_, *that->node_);
}

CefRefPtr<CefValue> CefValue::Copy() const {
  return new CefValue(DeepCopy(*node_));
}
CefValueType CefValue::GetType() const {
  return TypeOf(*node_);
}
bool CefValue::GetBool() const {
  return BoolOf(*node_);
}
int CefValue::GetInt() const {
  return IntOf(*node_);
}
double CefValue::GetDouble() const {
  return DoubleOf(*node_);
}
CefString CefValue::GetString() const {
  return StringOf(*node_);
}
CefRefPtr<CefBinaryValue> CefValue::GetBinary() const {
  return BinaryOf(*node_);
}
CefRefPtr<CefDictionaryValue> CefValue::GetDictionary() const {
  return DictionaryOf(*node_);
}
CefRefPtr<CefListValue> CefValue::GetList() const {
  return ListOf(*node_);
}

bool CefValue::SetNull() {
  return node_->v = NullTag{}, true;
}
bool CefValue::SetBool(bool value) {
  return node_->v = value, true;
}
bool CefValue::SetInt(int value) {
  return node_->v = value, true;
}
bool CefValue::SetDouble(double value) {
  return node_->v = value, true;
}
bool CefValue::SetString(const CefString& value) {
  return node_->v = value.ToString16(), true;
}

bool CefValue::SetBinary(const CefRefPtr<CefBinaryValue>& value) {
  if (!value)
    return false;
  node_->v = value->data();
  return true;
}

bool CefValue::SetDictionary(const CefRefPtr<CefDictionaryValue>& value) {
  if (!value)
    return false;
  node_->v = value->data();
  return true;
}

bool CefValue::SetList(const CefRefPtr<CefListValue>& value) {
  if (!value)
    return false;
  node_->v = value->data();
  return true;
}

// --- CefListValue ---

CefListValue::CefListValue(std::shared_ptr<ListData> data) : data_(std::move(data)) {}

CefRefPtr<CefListValue> CefListValue::Create() {
  return new CefListValue(std::make_shared<ListData>());
}

bool CefListValue::IsSame(const CefRefPtr<CefListValue>& that) const {
  return that && that->data_ == data_;
}

bool CefListValue::IsEqual(const CefRefPtr<CefListValue>& that) const {
  return that && DeepEqual(Node{data_}, Node{that->data_});
}

CefRefPtr<CefListValue> CefListValue::Copy() const {
  return ListOf(DeepCopy(Node{data_}));
}

bool CefListValue::SetSize(std::size_t size) {
  data_->items.resize(size);
  return true;
}

std::size_t CefListValue::GetSize() const {
  return data_->items.size();
}

bool CefListValue::Clear() {
  data_->items.clear();
  return true;
}

bool CefListValue::Remove(std::size_t index) {
  if (index >= data_->items.size())
    return false;
  data_->items.erase(data_->items.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

namespace {
const Node kMissing{std::monostate{}};
}  // namespace

// The typed getters shared by lists and dictionaries: result type, name, reader of a node.
#define FOR_EACH_TYPED_GETTER(X)                                \
  X(bool, GetBool, BoolOf)                                      \
  X(int, GetInt, IntOf)                                         \
  X(double, GetDouble, DoubleOf)                                \
  X(CefString, GetString, StringOf)                             \
  X(CefRefPtr<CefBinaryValue>, GetBinary, BinaryOf)             \
  X(CefRefPtr<CefDictionaryValue>, GetDictionary, DictionaryOf) \
  X(CefRefPtr<CefListValue>, GetList, ListOf)

CefValueType CefListValue::GetType(std::size_t index) const {
  return index < data_->items.size() ? TypeOf(data_->items[index]) : VTYPE_INVALID;
}

CefRefPtr<CefValue> CefListValue::GetValue(std::size_t index) const {
  return index < data_->items.size() ? new CefValue(data_->items[index]) : nullptr;
}

#define LIST_GETTER(Type, Name, Reader)                                          \
  Type CefListValue::Name(std::size_t index) const {                             \
    return Reader(index < data_->items.size() ? data_->items[index] : kMissing); \
  }
FOR_EACH_TYPED_GETTER(LIST_GETTER)
#undef LIST_GETTER

bool CefListValue::Set(std::size_t index, Node node) {
  if (index >= data_->items.size())
    data_->items.resize(index + 1);
  data_->items[index] = std::move(node);
  return true;
}

bool CefListValue::SetValue(std::size_t index, const CefRefPtr<CefValue>& value) {
  return value && Set(index, DeepCopy(value->node()));
}
bool CefListValue::SetNull(std::size_t index) {
  return Set(index, Node{NullTag{}});
}
bool CefListValue::SetBool(std::size_t index, bool value) {
  return Set(index, Node{value});
}
bool CefListValue::SetInt(std::size_t index, int value) {
  return Set(index, Node{value});
}
bool CefListValue::SetDouble(std::size_t index, double value) {
  return Set(index, Node{value});
}
bool CefListValue::SetString(std::size_t index, const CefString& value) {
  return Set(index, Node{value.ToString16()});
}
bool CefListValue::SetBinary(std::size_t index, const CefRefPtr<CefBinaryValue>& value) {
  return value && Set(index, DeepCopy(Node{value->data()}));
}
bool CefListValue::SetDictionary(std::size_t index, const CefRefPtr<CefDictionaryValue>& value) {
  return value && Set(index, DeepCopy(Node{value->data()}));
}
bool CefListValue::SetList(std::size_t index, const CefRefPtr<CefListValue>& value) {
  return value && Set(index, DeepCopy(Node{value->data()}));
}

// --- CefDictionaryValue ---

CefDictionaryValue::CefDictionaryValue(std::shared_ptr<DictData> data) : data_(std::move(data)) {}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
  return new CefDictionaryValue(std::make_shared<DictData>());
}

bool CefDictionaryValue::IsSame(const CefRefPtr<CefDictionaryValue>& that) const {
  return that && that->data_ == data_;
}

bool CefDictionaryValue::IsEqual(const CefRefPtr<CefDictionaryValue>& that) const {
  return that && DeepEqual(Node{data_}, Node{that->data_});
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy(bool exclude_empty_children) const {
  return DictionaryOf(DeepCopy(Node{data_}, exclude_empty_children));
}

std::size_t CefDictionaryValue::GetSize() const {
  return data_->items.size();
}

bool CefDictionaryValue::Clear() {
  data_->items.clear();
  return true;
}

bool CefDictionaryValue::HasKey(const CefString& key) const {
  return Find(key) != nullptr;
}

bool CefDictionaryValue::GetKeys(KeyList& keys) const {
  keys.clear();
  keys.reserve(data_->items.size());
  for (const auto& item : data_->items)
    keys.emplace_back(item.first);
  return true;
}

bool CefDictionaryValue::Remove(const CefString& key) {
  return data_->items.erase(key.ToString()) > 0;
}

const Node* CefDictionaryValue::Find(const CefString& key) const {
  const auto it = data_->items.find(key.ToString());
  return it == data_->items.end() ? nullptr : &it->second;
}

CefValueType CefDictionaryValue::GetType(const CefString& key) const {
  const Node* node = Find(key);
  return node ? TypeOf(*node) : VTYPE_INVALID;
}

CefRefPtr<CefValue> CefDictionaryValue::GetValue(const CefString& key) const {
  const Node* node = Find(key);
  return node ? new CefValue(*node) : nullptr;
}

#define DICT_GETTER(Type, Name, Reader)                       \
  Type CefDictionaryValue::Name(const CefString& key) const { \
    const Node* node = Find(key);                             \
    return Reader(node ? *node : kMissing);                   \
  }
FOR_EACH_TYPED_GETTER(DICT_GETTER)
#undef DICT_GETTER
#undef FOR_EACH_TYPED_GETTER

bool CefDictionaryValue::Set(const CefString& key, Node node) {
  data_->items.insert_or_assign(key.ToString(), std::move(node));
  return true;
}

bool CefDictionaryValue::SetValue(const CefString& key, const CefRefPtr<CefValue>& value) {
  return value && Set(key, DeepCopy(value->node()));
}
bool CefDictionaryValue::SetNull(const CefString& key) {
  return Set(key, Node{NullTag{}});
}
bool CefDictionaryValue::SetBool(const CefString& key, bool value) {
  return Set(key, Node{value});
}
bool CefDictionaryValue::SetInt(const CefString& key, int value) {
  return Set(key, Node{value});
}
bool CefDictionaryValue::SetDouble(const CefString& key, double value) {
  return Set(key, Node{value});
}
bool CefDictionaryValue::SetString(const CefString& key, const CefString& value) {
  return Set(key, Node{value.ToString16()});
}
bool CefDictionaryValue::SetBinary(const CefString& key, const CefRefPtr<CefBinaryValue>& value) {
  return value && Set(key, DeepCopy(Node{value->data()}));
}
bool CefDictionaryValue::SetDictionary(const CefString& key, const CefRefPtr<CefDictionaryValue>& value) {
  return value && Set(key, DeepCopy(Node{value->data()}));
}
bool CefDictionaryValue::SetList(const CefString& key, const CefRefPtr<CefListValue>& value) {
  return value && Set(key, DeepCopy(Node{value->data()}));
}
