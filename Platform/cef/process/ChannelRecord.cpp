/*
 * Turns a Record into one flat run of bytes and back. Encode appends a fixed header, a
 * length-prefixed text and a tagged value tree through Writer; Decode takes the same fields in the
 * same order through Reader, so a change to one side needs the same change in the other. Both walk
 * the tree recursively with a depth that starts at 1, and stop at the first failure. Writer checks
 * size and depth as it goes, while Reader checks lengths and counts against the bytes left, since
 * its input comes from another process.
 */
#include "Platform/cef/process/ChannelRecord.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "Platform/cef/ValueNode.h"

namespace cef_process {
namespace {

// The byte ahead of a value. The numbers are the wire format, so both ends must agree on their
// order. kAbsent stands only for a record without a value; inside a tree GetValue refuses it as
// unknown.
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
    // Copied in the machine's own byte order and without padding, which suits two processes on one
    // machine.
    Append(&value, sizeof(T));
  }
  // What a node may hold (Put above for the fixed-size fields).
  bool Put(std::monostate, int) { return Put(kNull), true; }
  // A node that holds nothing is written with this same tag, so it reads back as NullTag.
  bool Put(cef_internal::NullTag, int) { return Put(kNull), true; }
  bool Put(bool flag, int) {
    Put(kBool);
    Put(static_cast<unsigned char>(flag));
    return true;
  }
  bool Put(int number, int) {
    Put(kInt);
    Put(static_cast<std::int32_t>(number));
    return true;
  }
  bool Put(double number, int) {
    Put(kDouble);
    Put(number);
    return true;
  }
  bool Put(const std::u16string& text, int) {
    Put(kString);
    // The length prefix counts UTF-8 bytes, not UTF-16 units: "é" is one unit but is sent with
    // length 2.
    const std::string utf8 = Utf16ToUtf8(text);
    PutBytes(utf8.data(), utf8.size());
    return true;
  }
  bool Put(const std::shared_ptr<cef_internal::BinaryData>& binary, int) {
    Put(kBinary);
    PutBytes(binary->data(), binary->size());
    return true;
  }
  bool Put(const std::shared_ptr<cef_internal::ListData>& list, int depth) {
    Put(kList);
    Put(static_cast<std::uint32_t>(list->items.size()));
    for (const auto& item : list->items) {
      if (!PutValue(item, depth + 1))
        return false;
    }
    return true;
  }
  bool Put(const std::shared_ptr<cef_internal::DictData>& dictionary, int depth) {
    Put(kDictionary);
    Put(static_cast<std::uint32_t>(dictionary->items.size()));
    for (const auto& [key, item] : dictionary->items) {
      PutBytes(key.data(), key.size());
      if (!PutValue(item, depth + 1))
        return false;
    }
    return true;
  }
  void PutBytes(const void* data, std::size_t size) {
    Put(static_cast<std::uint32_t>(size));
    Append(data, size);
  }
  void Append(const void* data, std::size_t size) {
    // An empty container may give a null pointer, which memcpy must not get even for zero bytes.
    if (size == 0)
      return;
    const std::size_t at = out_.size();
    out_.resize(at + size);
    std::memcpy(out_.data() + at, data, size);
  }
  bool Full() const { return out_.size() > kMaxRecordBytes; }

  // Writes the node as it is held: no value handles and no copies on the way.
  bool PutValue(const cef_internal::Node& node, int depth) {
    // Looks only at what earlier values wrote, so a big tree stops early but one large value can
    // still overshoot; Encode checks again at the end.
    if (Full())
      return false;
    if (depth > kMaxValueDepth)
      return false;
    // The extra int argument keeps these overloads apart from the one-argument Put, which writes a
    // raw field without a tag.
    return std::visit([this, depth](const auto& held) { return Put(held, depth); }, node.v);
  }

 private:
  std::vector<unsigned char>& out_;
};

// A dictionary key as the value layer holds it: UTF-8 with ill-formed sequences made U+FFFD.
std::string WellFormedKey(std::string_view key) {
  // Pure ASCII is already well-formed, so common keys skip the round trip through UTF-16.
  if (std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(key);
  return Utf16ToUtf8(Utf8ToUtf16(key));
}

class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size) : data_(data), left_(size) {}
  std::size_t left() const { return left_; }

  template <class T>
  bool Get(T& value) {
    if (left_ < sizeof(T))
      return Fail("the record ends early");
    // Fields follow each other unaligned (the browser number starts at offset 2), so they are
    // copied out rather than read through a cast pointer.
    std::memcpy(&value, data_, sizeof(T));
    data_ += sizeof(T);
    left_ -= sizeof(T);
    return true;
  }
  // The bytes of a length-prefixed field, in place in the record.
  bool GetBytes(std::string_view& out) {
    std::uint32_t size = 0;
    if (!Get(size))
      return false;
    if (size > left_)
      return Fail("a length runs past the end of the record");
    // The view points into the caller's buffer and must be copied before that buffer is used
    // again.
    out = std::string_view(reinterpret_cast<const char*>(data_), size);
    data_ += size;
    left_ -= size;
    return true;
  }
  // A count of items that each take at least `minimum` bytes.
  bool GetCount(std::uint32_t& count, std::size_t minimum) {
    if (!Get(count))
      return false;
    // Bounds the count before anything is sized by it. With 12 bytes left and a minimum of 5, at
    // most 2 items pass. Dividing avoids the overflow a multiplication could meet.
    if (count > left_ / minimum)
      return Fail("a count is larger than the record can hold");
    return true;
  }

  // Builds the node in place: containers are filled where they stand, nothing is copied.
  bool GetValue(cef_internal::Node& node, int depth) {
    if (depth > kMaxValueDepth)
      return Fail("values nest too deeply");
    unsigned char tag = 0;
    if (!Get(tag))
      return false;
    switch (tag) {
      case kNull:
        node.v = cef_internal::NullTag{};
        return true;
      case kBool: {
        unsigned char flag = 0;
        if (!Get(flag))
          return false;
        if (flag > 1)
          return Fail("a boolean is neither 0 nor 1");
        node.v = flag == 1;
        return true;
      }
      case kInt: {
        std::int32_t number = 0;
        if (!Get(number))
          return false;
        node.v = static_cast<int>(number);
        return true;
      }
      case kDouble: {
        double number = 0;
        if (!Get(number))
          return false;
        node.v = number;
        return true;
      }
      case kString: {
        std::string_view text;
        if (!GetBytes(text))
          return false;
        node.v = Utf8ToUtf16(text);
        return true;
      }
      case kBinary: {
        std::string_view bytes;
        if (!GetBytes(bytes))
          return false;
        node.v = std::make_shared<cef_internal::BinaryData>(bytes.begin(), bytes.end());
        return true;
      }
      case kList: {
        std::uint32_t count = 0;
        // An item takes at least its tag byte, so the resize below makes no more nodes than there
        // are bytes left.
        if (!GetCount(count, 1))
          return false;
        auto list = std::make_shared<cef_internal::ListData>();
        list->items.resize(count);
        // Held by the node first, so a failure part way frees what was built without recursion.
        node.v = list;
        for (auto& item : list->items) {
          if (!GetValue(item, depth + 1))
            return false;
        }
        return true;
      }
      case kDictionary: {
        std::uint32_t count = 0;
        // The smallest entry is an empty key's four-byte length and a one-byte tag, 5 bytes.
        if (!GetCount(count, sizeof(std::uint32_t) + 1))
          return false;
        auto dictionary = std::make_shared<cef_internal::DictData>();
        node.v = dictionary;
        for (std::uint32_t i = 0; i < count; ++i) {
          std::string_view key;
          cef_internal::Node item;
          if (!GetBytes(key) || !GetValue(item, depth + 1))
            return false;
          // Keys that are equal once made well-formed collapse into one entry, and the last one
          // wins.
          dictionary->items.insert_or_assign(WellFormedKey(key), std::move(item));
        }
        return true;
      }
      default:
        return Fail("a value has an unknown type");
    }
  }

  bool Fail(const char* reason) {
    // The first reason is kept; the callers up the recursion just pass false on.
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
  // Drops the old bytes but keeps the capacity for reuse. After a failure the buffer holds a
  // partial record that must not be sent.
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
  } else if (!writer.PutValue(record.value->node(), 1)) {
    // PutValue fails for size or for depth; asking for the size again tells which.
    error = writer.Full() ? "the record is larger than a record may be" : "values nest too deeply";
    return false;
  }
  // Catches what the last write added: a lone 200 KiB string passes PutValue and is refused here.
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
  std::string_view text;
  if (!reader.Get(kind) || !reader.Get(decoded.flags) || !reader.Get(decoded.browser) || !reader.Get(decoded.frame) ||
      !reader.Get(decoded.parent) || !reader.Get(decoded.request) || !reader.GetBytes(text)) {
    error = reader.error();
    return false;
  }
  decoded.text = text;
  // Relies on the kinds being consecutive from CreateBrowser to ContextReady; a kind added after
  // the last one needs this bound moved.
  if (kind < static_cast<std::uint8_t>(RecordKind::CreateBrowser) ||
      kind > static_cast<std::uint8_t>(RecordKind::ContextReady)) {
    error = "the record has an unknown kind";
    return false;
  }
  decoded.kind = static_cast<RecordKind>(kind);
  unsigned char tag = 0;
  // Peeks at the tag without consuming it, since GetValue reads its own. With an empty text the
  // header takes 30 bytes, so a 31-byte record has 1 left and the tag is data[30]. With nothing
  // left, GetValue reports the early end.
  if (reader.left() > 0 && data[size - reader.left()] == kAbsent) {
    reader.Get(tag);
  } else {
    cef_internal::Node node;
    if (!reader.GetValue(node, 1)) {
      error = reader.error();
      return false;
    }
    decoded.value = new CefValue(std::move(node));
  }
  if (reader.left() != 0) {
    error = "the record carries bytes after its end";
    return false;
  }
  // Assigned only once everything has passed, so a refused record leaves the caller's unchanged.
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
  // Reached only by a number cast to RecordKind that matches no enumerator.
  return "unknown";
}

}  // namespace cef_process
