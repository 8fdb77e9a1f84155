#include <gtest/gtest.h>

#include "Platform/cef/CefLogging.h"
#include "Platform/cef/CefProcessMessage.h"
#include "Platform/cef/testing/LogCapture.h"

namespace {

TEST(CefString, ConvertsBetweenUtf8AndUtf16) {
  const CefString text("a\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80");  // a, e-acute, U+2028, an emoji
  EXPECT_EQ(text.length(), 5u);
  EXPECT_EQ(text.ToString(), "a\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80");
  EXPECT_EQ(CefString("\xFF"
                      "b")
                .ToString16(),
            u"\uFFFDb");
  EXPECT_EQ(CefString(std::u16string(1, u'\xD800')).ToString(), "\xEF\xBF\xBD");
  // An ASCII run (converted in one pass) followed by text that is not ASCII, both ways.
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  for (const Case& c : {Case{"cefQueryMsg", u"cefQueryMsg"}, Case{"\x7F\xC2\x80", u"\x7F\x80"},
                        Case{"request\xC3\xA9x", u"request\xE9x"}, Case{"", u""}}) {
    EXPECT_EQ(CefString(c.utf8).ToString16(), c.utf16) << c.utf8;
    EXPECT_EQ(CefString(c.utf16).ToString(), c.utf8) << c.utf8;
    EXPECT_TRUE(CefString(c.utf16).Equals(c.utf8)) << c.utf8;
    EXPECT_TRUE(CefString(c.utf16).Equals(c.utf8.c_str())) << c.utf8;
  }
  // Comparisons, each through a measured text and a NUL-terminated one.
  struct Comparison {
    std::u16string text;
    std::string utf8;
    bool equal;
  };
  for (const Comparison& c : {
           Comparison{u"cefQueryMsg", "cefQueryMs", false},
           Comparison{u"cefQueryMs", "cefQueryMsg", false},
           Comparison{u"cefQueryMsh", "cefQueryMsg", false},  // the last unit differs
           Comparison{u"\xE9", "\xC3", false},                // not one unit against one byte
           Comparison{u"\xC3", "\xC3", false},
           Comparison{u"x\uFFFD", "x\xFF", true},  // both hold U+FFFD
           Comparison{u"ab\xE9", "ab", false},     // text left over past the ASCII start
           Comparison{u"ab", "ab\xC3\xA9", false},
           Comparison{u"ab", "ab\xFF", false},
       }) {
    EXPECT_EQ(CefString(c.text).Equals(c.utf8), c.equal) << c.utf8;
    EXPECT_EQ(CefString(c.text).Equals(c.utf8.c_str()), c.equal) << c.utf8;
  }
  EXPECT_EQ(CefString("onSuccess\xE2\x80").ToString16(), u"onSuccess\uFFFD\uFFFD");
  EXPECT_EQ(CefString(u"persistent\xDC00").ToString(), "persistent\xEF\xBF\xBD");
}

TEST(CefValues, TypedGettersFallBackToDefaultsOnMismatch) {
  auto dict = CefDictionaryValue::Create();
  dict->SetString("s", "x");
  dict->SetInt("i", 7);
  EXPECT_EQ(dict->GetInt("s"), 0);
  EXPECT_FALSE(dict->GetBool("i"));
  EXPECT_EQ(dict->GetString("i").ToString(), "");
  EXPECT_DOUBLE_EQ(dict->GetDouble("i"), 7.0);  // an int widens
  EXPECT_EQ(dict->GetDictionary("s"), nullptr);
  EXPECT_EQ(dict->GetType("missing"), VTYPE_INVALID);
  EXPECT_EQ(dict->GetValue("missing"), nullptr);
}

TEST(CefValues, DictionaryKeysAreSorted) {
  auto dict = CefDictionaryValue::Create();
  for (const char* key : {"b", "a", "C", "aa"})
    dict->SetNull(key);
  CefDictionaryValue::KeyList keys;
  ASSERT_TRUE(dict->GetKeys(keys));
  std::vector<std::string> names;
  for (const auto& key : keys)
    names.push_back(key.ToString());
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "aa", "b"}));
}

TEST(CefValues, SettersCopyAndGettersReference) {
  auto inner = CefDictionaryValue::Create();
  inner->SetInt("mode", 0);
  auto outer = CefDictionaryValue::Create();
  outer->SetDictionary("titlebar", inner);
  inner->SetInt("mode", 5);  // the copy held by outer is not affected
  EXPECT_EQ(outer->GetDictionary("titlebar")->GetInt("mode"), 0);
  outer->GetDictionary("titlebar")->SetInt("mode", 1);  // written in place
  EXPECT_EQ(outer->GetDictionary("titlebar")->GetInt("mode"), 1);

  auto copy = outer->Copy(false);
  copy->GetDictionary("titlebar")->SetInt("mode", 2);
  EXPECT_EQ(outer->GetDictionary("titlebar")->GetInt("mode"), 1);
  EXPECT_FALSE(copy->IsEqual(outer));
  EXPECT_TRUE(outer->Copy(false)->IsEqual(outer));

  outer->SetDictionary("self", outer);  // a copy of itself, taken before the set
  EXPECT_FALSE(outer->GetDictionary("self")->HasKey("self"));
}

TEST(CefValues, CopyCanLeaveOutEmptyChildren) {
  auto dict = CefDictionaryValue::Create();
  dict->SetDictionary("empty", CefDictionaryValue::Create());
  dict->SetList("none", CefListValue::Create());
  dict->SetInt("n", 1);
  EXPECT_EQ(dict->Copy(true)->GetSize(), 1u);
  EXPECT_EQ(dict->Copy(false)->GetSize(), 3u);
}

TEST(CefValues, ListsGrowWithNullsAndReportMissingIndices) {
  auto list = CefListValue::Create();
  list->SetString(2, "c");
  ASSERT_EQ(list->GetSize(), 3u);
  EXPECT_EQ(list->GetType(0), VTYPE_NULL);
  EXPECT_EQ(list->GetType(3), VTYPE_INVALID);
  EXPECT_EQ(list->GetValue(3), nullptr);
  EXPECT_TRUE(list->Remove(0));
  EXPECT_EQ(list->GetString(1).ToString(), "c");
  EXPECT_FALSE(list->Remove(5));
}

TEST(CefValues, BinaryValuesCopyTheirBytes) {
  const unsigned char bytes[] = {1, 2, 3};
  auto binary = CefBinaryValue::Create(bytes, sizeof bytes);
  ASSERT_EQ(binary->GetSize(), 3u);
  unsigned char out[2] = {};
  EXPECT_EQ(binary->GetData(out, sizeof out, 1), 2u);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(CefBinaryValue::Create(nullptr, 0)->GetRawData(), nullptr);
  EXPECT_EQ(CefBinaryValue::Create(nullptr, 4), nullptr);
}

TEST(CefValues, ValueSharesItsContainer) {
  auto list = CefListValue::Create();
  auto value = CefValue::Create();
  EXPECT_EQ(value->GetType(), VTYPE_NULL);
  value->SetList(list);
  list->SetBool(0, true);
  EXPECT_TRUE(value->GetList()->GetBool(0));
  auto holder = CefListValue::Create();
  holder->SetValue(0, value);  // copied in
  list->SetBool(0, false);
  EXPECT_TRUE(holder->GetList(0)->GetBool(0));
}

TEST(CefValues, TreesOfAnyDepthAreCopiedComparedAndFreed) {
  constexpr int kDepth = 100000;  // far beyond what recursion on the stack survives
  auto root = CefListValue::Create();
  CefRefPtr<CefListValue> innermost = root;
  for (int level = 0; level < kDepth; level += 3) {  // list, list, dictionary, ...
    innermost->SetList(0, CefListValue::Create());
    auto inner = innermost->GetList(0);  // the list held, filled in place
    inner->SetDictionary(0, CefDictionaryValue::Create());
    inner->GetDictionary(0)->SetList("next", CefListValue::Create());
    innermost = inner->GetDictionary(0)->GetList("next");
  }
  innermost->SetString(0, "bottom");
  auto copy = root->Copy();
  EXPECT_TRUE(copy->IsEqual(root));
  innermost->SetString(0, "changed");
  EXPECT_FALSE(copy->IsEqual(root));
  auto withoutEmpty = CefDictionaryValue::Create();
  withoutEmpty->SetList("deep", root);
  EXPECT_EQ(withoutEmpty->Copy(true)->GetSize(), 1u);  // the bottom holds a string: nothing is empty
  innermost = nullptr;
  root = nullptr;  // freeing, as copying, walks the tree without recursion
  copy = nullptr;
  withoutEmpty = nullptr;
}

TEST(CefValues, CopyLeavesOutChildrenThatOnlyHoldEmptyOnes) {
  auto dictionary = CefDictionaryValue::Create();
  auto nested = CefDictionaryValue::Create();
  nested->SetDictionary("empty", CefDictionaryValue::Create());
  dictionary->SetDictionary("onlyEmpty", nested);
  auto list = CefListValue::Create();
  list->SetDictionary(0, nested);
  dictionary->SetList("list", list);
  dictionary->SetInt("kept", 1);
  auto copy = dictionary->Copy(true);
  CefDictionaryValue::KeyList keys;
  copy->GetKeys(keys);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].ToString(), "kept");
  EXPECT_EQ(keys[1].ToString(), "list");
  EXPECT_EQ(copy->GetList("list")->GetDictionary(0)->GetSize(), 0u);  // lists keep their elements
}

TEST(CefProcessMessage, CopyHasItsOwnArguments) {
  auto message = CefProcessMessage::Create("Name.Action");
  message->GetArgumentList()->SetInt(0, 1);
  auto copy = message->Copy();
  message->GetArgumentList()->SetInt(0, 2);
  EXPECT_EQ(copy->GetName().ToString(), "Name.Action");
  EXPECT_EQ(copy->GetArgumentList()->GetInt(0), 1);
}

TEST(CefLogging, SinkReceivesLinesAtOrAboveTheMinimumSeverity) {
  cef_testing::LogCapture capture;
  LOG(ERROR) << "first " << 1;
  LOG(WARNING) << "second";
  cef_logging::SetMinLogLevel(cef_logging::LOGSEVERITY_ERROR);
  LOG(WARNING) << "hidden";
  cef_logging::SetMinLogLevel(cef_logging::LOGSEVERITY_INFO);
  ASSERT_EQ(capture.entries().size(), 2u);
  EXPECT_EQ(capture.entries()[0].message, "first 1");
  EXPECT_EQ(capture.entries()[0].severity, cef_logging::LOGSEVERITY_ERROR);
  EXPECT_EQ(capture.entries()[0].Location(), "cef/tests/ValueTests");
  EXPECT_EQ(capture.entries()[1].severity, cef_logging::LOGSEVERITY_WARNING);
}

}  // namespace
