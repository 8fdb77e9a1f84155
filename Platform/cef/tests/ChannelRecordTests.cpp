#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "Platform/cef/process/Channel.h"
#include "Platform/cef/process/ChannelRecord.h"

namespace {

using cef_process::Decode;
using cef_process::Encode;
using cef_process::Record;
using cef_process::RecordKind;

std::vector<unsigned char> Encoded(const Record& record) {
  std::vector<unsigned char> bytes;
  std::string error;
  EXPECT_TRUE(Encode(record, bytes, error)) << error;
  return bytes;
}

TEST(ChannelRecord, EveryKindOfValueReadsBackAsItWasSent) {
  CefRefPtr<CefDictionaryValue> inner = CefDictionaryValue::Create();
  inner->SetNull("null");
  inner->SetBool("bool", true);
  inner->SetDouble("double", -2.5);
  inner->SetString("caf\xC3\xA9", "\xF0\x9F\x98\x80 and text");
  const unsigned char raw[] = {0, 1, 0xFF};
  inner->SetBinary("binary", CefBinaryValue::Create(raw, sizeof(raw)));
  inner->SetList("empty", CefListValue::Create());
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, -7);
  list->SetString(1, "request");
  list->SetDictionary(2, inner);
  list->SetSize(4);  // a null at the end
  Record record;
  record.kind = RecordKind::ProcessMessage;
  record.flags = 3;
  record.browser = 2;
  record.frame = 1LL << 40;
  record.parent = -1;
  record.request = 9;
  record.text = "cefQueryMsg";
  record.value = CefValue::Create();
  record.value->SetList(list);

  const std::vector<unsigned char> bytes = Encoded(record);
  Record decoded;
  std::string error;
  ASSERT_TRUE(Decode(bytes.data(), bytes.size(), decoded, error)) << error;
  EXPECT_EQ(decoded.kind, record.kind);
  EXPECT_EQ(decoded.flags, record.flags);
  EXPECT_EQ(decoded.browser, record.browser);
  EXPECT_EQ(decoded.frame, record.frame);
  EXPECT_EQ(decoded.parent, record.parent);
  EXPECT_EQ(decoded.request, record.request);
  EXPECT_EQ(decoded.text, record.text);
  ASSERT_TRUE(decoded.value);
  EXPECT_TRUE(decoded.value->IsEqual(record.value));
  EXPECT_EQ(decoded.value->GetList()->GetType(3), VTYPE_NULL);
  EXPECT_EQ(Encoded(decoded), bytes);

  Record without;
  without.kind = RecordKind::ContextReady;
  const std::vector<unsigned char> empty = Encoded(without);
  ASSERT_TRUE(Decode(empty.data(), empty.size(), decoded, error)) << error;
  EXPECT_FALSE(decoded.value);
}

// Text from a peer is held as the value layer holds all text: ill-formed UTF-8 becomes U+FFFD, in
// strings and in dictionary keys alike.
TEST(ChannelRecord, IllFormedTextFromAPeerIsMadeWellFormed) {
  Record record;
  record.value = CefValue::Create();
  record.value->SetDictionary(CefDictionaryValue::Create());
  std::vector<unsigned char> bytes = Encoded(record);
  bytes.pop_back();  // an empty dictionary's count: replaced by one entry
  bytes.pop_back();
  bytes.pop_back();
  bytes.pop_back();
  const auto put = [&bytes](const void* data, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), at, at + size);
  };
  const std::uint32_t one = 1, two = 2;
  put(&one, 4);
  put(&two, 4);
  put("k\xFF", 2);
  bytes.push_back(5);  // a string
  put(&two, 4);
  put("v\xC3", 2);
  Record decoded;
  std::string error;
  ASSERT_TRUE(Decode(bytes.data(), bytes.size(), decoded, error)) << error;
  CefRefPtr<CefDictionaryValue> dictionary = decoded.value->GetDictionary();
  ASSERT_EQ(dictionary->GetSize(), 1u);
  EXPECT_EQ(dictionary->GetString("k\xEF\xBF\xBD").ToString(), "v\xEF\xBF\xBD");
}

TEST(ChannelRecord, MalformedRecordsAreRefusedWithTheirReason) {
  Record record;
  record.value = CefValue::Create();
  record.value->SetList(CefListValue::Create());
  const std::vector<unsigned char> list = Encoded(record);
  const auto withTail = [&list](std::initializer_list<unsigned char> tail) {
    std::vector<unsigned char> bytes(list.begin(), list.end() - 5);
    bytes.insert(bytes.end(), tail);
    return bytes;
  };
  struct Case {
    std::vector<unsigned char> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {{6, 0, 1}, "the record ends early"},
      {withTail({2, 2}), "a boolean is neither 0 nor 1"},
      {withTail({42}), "a value has an unknown type"},
      {withTail({7, 0xF0, 0xFF, 0xFF, 0xFF}), "a count is larger than the record can hold"},
      {withTail({5, 9, 0, 0, 0, 'x'}), "a length runs past the end of the record"},
      {withTail({1, 1}), "the record carries bytes after its end"},
  };
  for (const Case& c : cases) {
    Record decoded;
    std::string error;
    EXPECT_FALSE(Decode(c.bytes.data(), c.bytes.size(), decoded, error)) << c.reason;
    EXPECT_EQ(error, c.reason);
  }
  // Nesting deeper than a record allows.
  std::vector<unsigned char> deep(list.begin(), list.end() - 5);
  for (int i = 0; i < cef_process::kMaxValueDepth + 1; ++i)
    deep.insert(deep.end(), {7, 1, 0, 0, 0});
  deep.push_back(1);
  Record decoded;
  std::string error;
  EXPECT_FALSE(Decode(deep.data(), deep.size(), decoded, error));
  EXPECT_EQ(error, "values nest too deeply");
}

// How the peer ends: the records it sent before are read (an empty one among them is malformed), then the
// channel reads as closed, with a time limit or without (a peer that only shut its writing side can send
// nothing more either, and a reader that took that for empty records would spin for ever). An empty record
// from a peer still there is malformed.
TEST(Channel, RecordsSentBeforeThePeerEndsAreReadThenTheChannelIsClosed) {
  using cef_process::ReceiveStatus;
  enum class End { close, shutWriting, stayOpen };
  struct Case {
    End end;
    bool emptyFirst;
    std::chrono::milliseconds timeout;
    ReceiveStatus last;
  };
  const std::chrono::milliseconds unlimited(-1), none(0);
  const Case cases[] = {
      {End::close, false, unlimited, ReceiveStatus::Closed},
      {End::close, false, none, ReceiveStatus::Closed},
      {End::shutWriting, false, unlimited, ReceiveStatus::Closed},
      {End::shutWriting, false, none, ReceiveStatus::Closed},
      {End::shutWriting, true, unlimited, ReceiveStatus::Closed},
      {End::shutWriting, true, none, ReceiveStatus::Closed},
      {End::stayOpen, true, none, ReceiveStatus::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "end " << static_cast<int>(c.end) << ", empty first " << c.emptyFirst
                                      << ", time limit " << c.timeout.count());
    int fds[2];
    ASSERT_TRUE(cef_process::MakeChannelPair(fds));
    if (c.emptyFirst) {
      ASSERT_TRUE(cef_process::SendRawRecord(fds[0], "", 0));
    }
    Record sent;
    sent.kind = RecordKind::RunScript;
    sent.request = 7;
    std::string error;
    ASSERT_TRUE(cef_process::SendRecord(fds[0], sent, error)) << error;
    if (c.end == End::close)
      ::close(fds[0]);
    if (c.end == End::shutWriting)
      ::shutdown(fds[0], SHUT_WR);
    Record received;
    if (c.emptyFirst) {
      EXPECT_EQ(cef_process::ReceiveRecord(fds[1], received, error, c.timeout), ReceiveStatus::Malformed);
    }
    ASSERT_EQ(cef_process::ReceiveRecord(fds[1], received, error, c.timeout), ReceiveStatus::Record) << error;
    EXPECT_EQ(received.request, 7);
    EXPECT_EQ(cef_process::ReceiveRecord(fds[1], received, error, c.timeout), c.last) << error;
    if (c.end != End::close)
      ::close(fds[0]);
    ::close(fds[1]);
  }
}

}  // namespace
