/*
 * Checks the conversion between CEF browser values and V8 values in both directions, comparing
 * results through JSON text, type tags and exact numbers. Most tests run script in the fixture's
 * V8 context, convert the result with ToCefValue and look at the returned tree, while the
 * browser-side tests build CEF containers and store the converted object on the global so that
 * script can inspect it. Failing conversions are held to a fixed contract: an empty result, or a
 * V8 null in the other direction, together with one log entry naming the broken limit. LogCapture
 * must therefore exist before the conversion whose entries it counts.
 */
#include <gmock/gmock.h>

#include "Helper/common/cef_v8_conversion.h"
#include "Platform/cef/testing/LogCapture.h"
#include "Platform/cef/testing/V8TestSupport.h"

namespace {

using cef_test_support::V8Test;
using cef_testing::LogCapture;

using Conversion = V8Test;

TEST_F(Conversion, DictionaryBecomesAPlainObjectSnapshot) {
  auto dict = CefDictionaryValue::Create();
  dict->SetInt("a", 1);
  auto list = CefListValue::Create();
  list->SetBool(0, true);
  list->SetString(1, "x");
  dict->SetList("b", list);
  dict->SetDictionary("c", CefDictionaryValue::Create());
  dict->SetDouble("d", 1.5);
  dict->SetNull("e");
  auto object = quolt::ToCEFV8Object(dict);
  context_->GetGlobal()->SetValue("converted", object, V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_EQ(Json("converted"), R"({"a":1,"b":[true,"x"],"c":{},"d":1.5,"e":null})");
  // Json prints an integer and an integral double alike, so the V8 type is checked separately:
  // SetInt has to arrive as an integer.
  EXPECT_TRUE(object->GetValue("a")->IsInt());
  // Changing the source dictionary after the conversion must not show in the V8 object, which
  // still reads 1.
  dict->SetInt("a", 2);
  EXPECT_EQ(Json("converted.a"), "1");
}

TEST_F(Conversion, BrowserSideNullsAndBinaries) {
  // In this direction a null reference becomes a V8 null value that can be dereferenced, not an
  // empty reference; ToCefValue(nullptr) below returns nullptr instead.
  EXPECT_TRUE(quolt::ToCEFV8Value(nullptr)->IsNull());
  EXPECT_TRUE(quolt::ToCEFV8Object(nullptr)->IsNull());
  EXPECT_TRUE(quolt::ToCEFV8Array(nullptr)->IsNull());
  EXPECT_TRUE(quolt::ToCEFV8Buffer(nullptr)->IsNull());
  const unsigned char bytes[] = {1, 2, 3};
  auto list = CefListValue::Create();
  list->SetBinary(0, CefBinaryValue::Create(bytes, 3));
  // A binary of zero length is still a binary: it has to give an empty ArrayBuffer rather than
  // null, which the `[true,[]]` entry below confirms.
  list->SetBinary(1, CefBinaryValue::Create(nullptr, 0));
  context_->GetGlobal()->SetValue("buffers", quolt::ToCEFV8Array(list), V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_EQ(Json("buffers.map(b => [b instanceof ArrayBuffer, Array.from(new Uint8Array(b))])"),
            "[[true,[1,2,3]],[true,[]]]");
}

TEST_F(Conversion, PageValuesBecomeBrowserValues) {
  // An empty reference stays empty, whereas script undefined and null both yield a real value of
  // type VTYPE_NULL.
  EXPECT_EQ(quolt::ToCefValue(nullptr), nullptr);
  EXPECT_EQ(quolt::ToCefValue(Eval("undefined"))->GetType(), VTYPE_NULL);
  EXPECT_EQ(quolt::ToCefValue(Eval("null"))->GetType(), VTYPE_NULL);
  EXPECT_EQ(quolt::ToCefValue(Eval("[]"))->GetList()->GetSize(), 0u);
  EXPECT_EQ(quolt::ToCefValue(Eval("({})"))->GetDictionary()->GetSize(), 0u);
  EXPECT_EQ(quolt::ToCefValue(Eval("7"))->GetType(), VTYPE_DOUBLE);  // numbers are doubles first
  // A function takes the object path, so it converts to a dictionary and is not refused.
  EXPECT_EQ(quolt::ToCefValue(Eval("(function() {})"))->GetType(), VTYPE_DICTIONARY);
  // Five kinds of element in one array, each keeping its index: null holds slot 2 instead of being
  // skipped, and the date in slot 4 becomes its millisecond count, 0.0.
  auto list = quolt::ToCefValue(Eval("[1, 'a', null, true, new Date(0)]"))->GetList();
  ASSERT_EQ(list->GetSize(), 5u);
  EXPECT_DOUBLE_EQ(list->GetDouble(0), 1.0);
  EXPECT_EQ(list->GetString(1).ToString(), "a");
  EXPECT_EQ(list->GetType(2), VTYPE_NULL);
  EXPECT_TRUE(list->GetBool(3));
  EXPECT_EQ(list->GetType(4), VTYPE_DOUBLE);
  EXPECT_EQ(list->GetDouble(4), 0.0);
  auto dict =
      quolt::ToCefValue(Eval("({name: 'prefs.set', payload: {key: 'k', nested: [{}]}, extra: 2})"))->GetDictionary();
  EXPECT_EQ(dict->GetString("name").ToString(), "prefs.set");
  // An empty object inside an array inside an object still converts to a dictionary, so nesting
  // does not change how a value is classified.
  EXPECT_EQ(dict->GetDictionary("payload")->GetList("nested")->GetType(0), VTYPE_DICTIONARY);
  EXPECT_DOUBLE_EQ(dict->GetDouble("extra"), 2.0);
  // A value reached twice without a cycle is converted twice.
  auto shared = quolt::ToCefValue(Eval("(() => { const s = {v: 1}; return [s, {s}]; })()"))->GetList();
  EXPECT_DOUBLE_EQ(shared->GetDictionary(1)->GetDictionary("s")->GetDouble("v"), 1.0);
}

// Dates travel as a double holding milliseconds. The inputs lie far outside the 32-bit range on
// both sides of zero, up to the largest time a script Date can hold, 8.64e15.
TEST_F(Conversion, DatesKeepTheirWholeTime) {
  for (const double ms : {2e12, -2e12, 8.64e15, -8.64e15, -11644473600001.0}) {
    auto value = quolt::ToCefValue(CefV8Value::CreateDate(CefBaseTime::FromJsTime(ms)));
    ASSERT_TRUE(value) << ms;
    EXPECT_EQ(value->GetType(), VTYPE_DOUBLE) << ms;
    // Exact equality is intended here: one lost millisecond at the end of -11644473600001 has to
    // fail the test.
    EXPECT_EQ(value->GetDouble(), ms) << ms;
  }
  // An invalid date has no time to carry, so it becomes null in its slot while its neighbour
  // converts normally.
  auto list = quolt::ToCefValue(Eval("[new Date(2e12), new Date(NaN)]"))->GetList();
  EXPECT_EQ(list->GetDouble(0), 2e12);
  EXPECT_EQ(list->GetType(1), VTYPE_NULL);
}

// ToIntCefValue returns nullptr for whatever is not a number with an exact 32-bit signed value.
// The refused numbers include the nearest ones outside the range, 2147483648 and -2147483649, and
// the accepted ones include both ends of it. Strings and booleans are not coerced.
TEST_F(Conversion, IntConversionOnlyForThirtyTwoBitIntegers) {
  EXPECT_EQ(quolt::ToIntCefValue(nullptr), nullptr);
  for (const char* script : {"2.5", "'2'", "2147483648", "4294967295", "-2147483649", "true", "NaN"}) {
    EXPECT_EQ(quolt::ToIntCefValue(Eval(script)), nullptr) << script;
  }
  // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
  // int. The script text 6.0 passes since its value is integral, however it is spelled.
  for (const auto& [script, expected] : std::vector<std::pair<const char*, int>>{
           {"7", 7}, {"-1", -1}, {"-2147483648", -2147483647 - 1}, {"2147483647", 2147483647}, {"6.0", 6}}) {
    auto value = quolt::ToIntCefValue(Eval(script));
    ASSERT_TRUE(value) << script;
    EXPECT_EQ(value->GetType(), VTYPE_INT);
    EXPECT_EQ(value->GetInt(), expected) << script;
  }
}

TEST_F(Conversion, OversizedPageValuesFailWithALogLine) {
  // Each script is paired with the exact log text of its refusal. Some exceed the element limit
  // only in sum: 400 arrays of 400 zeros hold 160000 inner elements, although no single array
  // comes near 100000. The sparse array of length 4294967295 holds no elements and is still
  // refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(() => { const o = {}; o.self = o; return {wrap: o}; })()", "Dropped page value: it contains itself."},
      {"(() => { const a = []; a.push([a]); return a; })()", "Dropped page value: it contains itself."},
      {"(() => { let o = {}; for (let i = 0; i < 100000; ++i) o = {o}; return o; })()",
       "Dropped page value: nested deeper than the depth limit."},
      {"new Array(4294967295)", "Dropped page value: more than the element limit allows."},
      {"Array.from({length: 400}, () => Array(400).fill(0))",
       "Dropped page value: more than the element limit allows."},
      // Typed arrays and string objects are refused by their length, before any key is listed.
      {"new Uint8Array(1e9)", "Dropped page value: more than the element limit allows."},
      {"({data: new Float64Array(100001)})", "Dropped page value: more than the element limit allows."},
      {"new String('x'.repeat(100001))", "Dropped page value: more than the element limit allows."},
      {"(() => { const o = {}; for (let i = 0; i < 100001; ++i) o['k' + i] = 0; return o; })()",
       "Dropped page value: more than the element limit allows."},
      // Objects shared many times over count every time they are reached.
      {"(() => { let o = {v: 1}; for (let i = 0; i < 20; ++i) o = {a: o, b: o}; return o; })()",
       "Dropped page value: more than the element limit allows."},
      // An element that cannot be read fails the whole value, as the limits do.
      {"Object.defineProperty([1, 2, 3], 1, {get() { throw new Error('no'); }})",
       "Dropped page value: an element could not be read."},
      {"({a: 1, get b() { throw 1; }, c: 3})", "Dropped page value: an element could not be read."},
      {"[{list: [0, {get deep() { throw 1; }}]}]", "Dropped page value: an element could not be read."},
  };
  for (const auto& [script, message] : cases) {
    // A fresh capture in each round keeps the count of one entry per script independent of the
    // earlier cases.
    LogCapture log;
    EXPECT_EQ(quolt::ToCefValue(Eval(script)), nullptr) << script;
    // This has to be an ASSERT, because the lines below index the first entry.
    ASSERT_EQ(log.entries().size(), 1u) << script;
    EXPECT_EQ(log.entries()[0].message, message);
    EXPECT_EQ(log.entries()[0].severity, cef_logging::LOGSEVERITY_ERROR);
    EXPECT_EQ(log.entries()[0].Location(), "common/cef_v8_conversion");
  }
  // Right at the limits the conversion still succeeds.
  EXPECT_TRUE(quolt::ToCefValue(Eval("(() => { let o = {}; for (let i = 1; i < 64; ++i) o = {o}; return o; })()")));
  // The element limit is inclusive: 100000 entries pass here and 100001 were refused above. The
  // object in the previous expectation is wrapped 63 times around an innermost one, which makes 64
  // levels, the deepest that passes.
  EXPECT_TRUE(quolt::ToCefValue(Eval("Array(100000).fill(1)")));
}

// Typed array elements become dictionary entries under their decimal index, so 8 is found under
// "1". Enumerable keys of the prototype are copied next to the object's own.
TEST_F(Conversion, TypedArraysAndInheritedKeysBecomeDictionaries) {
  auto bytes = quolt::ToCefValue(Eval("new Uint8Array([7, 8])"))->GetDictionary();
  ASSERT_EQ(bytes->GetSize(), 2u);
  EXPECT_DOUBLE_EQ(bytes->GetDouble("1"), 8.0);
  auto derived =
      quolt::ToCefValue(Eval("Object.create({base: 'b'}, {own: {value: 1, enumerable: true}})"))->GetDictionary();
  EXPECT_EQ(derived->GetString("base").ToString(), "b");
  EXPECT_DOUBLE_EQ(derived->GetDouble("own"), 1.0);
  // Right at the element limit, counted across shared objects.
  auto shared =
      quolt::ToCefValue(Eval("(() => { let o = {v: 1}; for (let i = 0; i < 15; ++i) o = {a: o, b: o};"
                             " return o; })()"));
  // Entries are counted on every path. The innermost object has 1, and each wrapping doubles the
  // count and adds 2, so 15 wrappings give 3 * 2^15 - 2 = 98302, within 100000. A sixteenth would
  // give 196606 and be refused.
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->GetDictionary()->GetDictionary("a")->GetDictionary("b")->GetDictionary("a")->GetSize(), 2u);
}

// A chain of `depth` lists, each holding the next, the innermost holding 1.
CefRefPtr<CefValue> NestedLists(int depth) {
  auto root = CefValue::Create();
  root->SetList(CefListValue::Create());
  // The loop writes through list references that share their data with `root`, so filling
  // `innermost` also fills the tree that is returned. It goes level by level without recursion, so
  // even a depth of 100000 costs no stack here.
  CefRefPtr<CefListValue> innermost = root->GetList();
  // Starts at 1 because the root list is already the first level: depth 2 runs the body once and
  // gives [[1]].
  for (int level = 1; level < depth; ++level) {
    innermost->SetList(0, CefListValue::Create());
    innermost = innermost->GetList(0);
  }
  innermost->SetInt(0, 1);
  return root;
}

// The limit named for page values also holds in the other direction. The first refused depth is
// tested together with a huge one, which must be turned down by the same check without exhausting
// the stack.
TEST_F(Conversion, BrowserValuesAreHeldToTheDepthLimit) {
  auto atTheLimit = quolt::ToCEFV8Value(NestedLists(quolt::kMaxPageValueDepth));
  ASSERT_TRUE(atTheLimit->IsArray());
  for (const int depth : {quolt::kMaxPageValueDepth + 1, 100000}) {
    LogCapture log;
    EXPECT_TRUE(quolt::ToCEFV8Value(NestedLists(depth))->IsNull()) << depth;
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Dropped browser value: nested deeper than the depth limit.");
  }
  // The object and array entry points must apply the limit themselves, as they can be called
  // without going through ToCEFV8Value. The single capture spans both calls, hence the two
  // entries.
  auto dictionary = CefDictionaryValue::Create();
  dictionary->SetList("deep", NestedLists(100000)->GetList());
  LogCapture log;
  EXPECT_TRUE(quolt::ToCEFV8Object(dictionary)->IsNull());
  EXPECT_TRUE(quolt::ToCEFV8Array(NestedLists(100000)->GetList())->IsNull());
  EXPECT_EQ(log.entries().size(), 2u);
}

// Plain TEST, because string lists convert without a V8 context. The accented letter is two UTF-8
// bytes and must come back as the same bytes. ToVector skips entries that are not strings, so "a",
// 1, "b" gives two strings with no gap, and a null list gives an empty vector.
TEST(StringLists, ConvertBothWays) {
  auto list = quolt::ToCefListValue({"a", "b\xC3\xA9"});
  ASSERT_EQ(list->GetSize(), 2u);
  EXPECT_EQ(list->GetString(1).ToString(), "b\xC3\xA9");
  EXPECT_EQ(quolt::ToCefListValue({})->GetSize(), 0u);
  auto mixed = CefListValue::Create();
  mixed->SetString(0, "a");
  mixed->SetInt(1, 1);
  mixed->SetString(2, "b");
  EXPECT_EQ(quolt::ToVector(mixed), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(quolt::ToVector(nullptr).empty());
}

}  // namespace
