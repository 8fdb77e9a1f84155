#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Platform/cef/testing/V8TestSupport.h"

namespace {

using cef_test_support::V8Test;

struct NumberCase {
  const char* script;
  bool isInt, isUInt;
  std::int32_t intValue;
  std::uint32_t uintValue;
};

class NumberClasses : public V8Test, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberClasses, FollowV8) {
  const NumberCase& c = GetParam();
  auto value = Eval(c.script);
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->IsDouble());
  EXPECT_EQ(value->IsInt(), c.isInt);
  EXPECT_EQ(value->IsUInt(), c.isUInt);
  EXPECT_EQ(value->GetIntValue(), c.intValue);
  EXPECT_EQ(value->GetUIntValue(), c.uintValue);
}

INSTANTIATE_TEST_SUITE_P(V8,
                         NumberClasses,
                         ::testing::Values(NumberCase{"7", true, true, 7, 7},
                                           NumberCase{"-1", true, false, -1, 4294967295u},
                                           NumberCase{"2.5", false, false, 2, 2},
                                           NumberCase{"2147483647", true, true, 2147483647, 2147483647u},
                                           NumberCase{"2147483648", false, true, -2147483647 - 1, 2147483648u},
                                           NumberCase{"4294967295", false, true, -1, 4294967295u},
                                           NumberCase{"4294967296", false, false, 0, 0},
                                           NumberCase{"-2147483648", true, false, -2147483647 - 1, 2147483648u},
                                           NumberCase{"-0", false, false, 0, 0},
                                           NumberCase{"NaN", false, false, 0, 0},
                                           NumberCase{"6.0", true, true, 6, 6}),
                         [](const ::testing::TestParamInfo<NumberCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

TEST_F(V8Test, DoublesWithAnyNaNBitsStayNumbers) {
  // NaNs as another process may send them: any payload, either sign.
  for (const std::uint64_t bits : {0xFFFFFFFFFFFFFFFFull, 0x7FF0000000000001ull, 0xFFF90000DEADBEEFull}) {
    double nan;
    std::memcpy(&nan, &bits, sizeof nan);
    auto value = CefV8Value::CreateDouble(nan);
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->IsDouble());
    EXPECT_TRUE(std::isnan(value->GetDoubleValue()));
    auto holder = CefV8Value::CreateObject(nullptr, nullptr);
    EXPECT_TRUE(holder->SetValue("n", value, V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_TRUE(std::isnan(holder->GetValue("n")->GetDoubleValue()));
  }
}

TEST_F(V8Test, CreatedValuesHaveTheirKinds) {
  EXPECT_TRUE(CefV8Value::CreateUndefined()->IsUndefined());
  EXPECT_TRUE(CefV8Value::CreateNull()->IsNull());
  EXPECT_TRUE(CefV8Value::CreateBool(true)->GetBoolValue());
  EXPECT_TRUE(CefV8Value::CreateUInt(4000000000u)->IsUInt());
  EXPECT_FALSE(CefV8Value::CreateUInt(4000000000u)->IsInt());
  EXPECT_TRUE(CefV8Value::CreateDouble(2.0)->IsInt());
  auto text = CefV8Value::CreateString("h\xC3\xA9llo");
  EXPECT_TRUE(text->IsString());
  EXPECT_EQ(text->GetStringValue().ToString(), "h\xC3\xA9llo");
  EXPECT_FALSE(text->IsObject());
  auto array = CefV8Value::CreateArray(3);
  EXPECT_TRUE(array->IsArray() && array->IsObject());
  EXPECT_EQ(array->GetArrayLength(), 3);
  auto date = CefV8Value::CreateDate(CefBaseTime::FromJsTime(86400000.0));
  ASSERT_TRUE(date->IsDate());
  EXPECT_DOUBLE_EQ(date->GetDateValue().ToJsTime(), 86400000.0);
  EXPECT_FALSE(Eval("({})")->IsDate());
  const unsigned char bytes[] = {9, 8, 7};
  auto buffer = CefV8Value::CreateArrayBufferWithCopy(bytes, sizeof bytes);
  ASSERT_TRUE(buffer->IsArrayBuffer());
  EXPECT_EQ(buffer->GetArrayBufferByteLength(), 3u);
  EXPECT_EQ(static_cast<unsigned char*>(buffer->GetArrayBufferData())[2], 7);
  EXPECT_EQ(CefV8Value::CreateArrayBufferWithCopy(nullptr, 0)->GetArrayBufferByteLength(), 0u);
  // Wrong-kind getters give defaults.
  EXPECT_EQ(text->GetIntValue(), 0);
  EXPECT_EQ(CefV8Value::CreateInt(3)->GetStringValue().ToString(), "");
}

TEST_F(V8Test, NothingIsMadeOutsideAContext) {
  context_->Exit();
  EXPECT_FALSE(CefV8Context::InContext());
  EXPECT_EQ(CefV8Value::CreateInt(1), nullptr);
  EXPECT_EQ(CefV8Value::CreateObject(nullptr, nullptr), nullptr);
  ASSERT_TRUE(context_->Enter());
}

TEST_F(V8Test, PropertiesKeysAndAttributes) {
  auto object = CefV8Value::CreateObject(nullptr, nullptr);
  context_->GetGlobal()->SetValue("obj", object, V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_TRUE(object->SetValue("plain", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
  EXPECT_TRUE(object->SetValue("fixed", CefV8Value::CreateInt(2), V8_PROPERTY_ATTRIBUTE_READONLY));
  EXPECT_TRUE(object->SetValue("hidden", CefV8Value::CreateInt(3), V8_PROPERTY_ATTRIBUTE_DONTENUM));
  EXPECT_TRUE(object->SetValue("kept", CefV8Value::CreateInt(4), V8_PROPERTY_ATTRIBUTE_DONTDELETE));
  Eval("obj.fixed = 20; delete obj.kept; delete obj.plain;");
  EXPECT_EQ(Json("[obj.fixed, obj.kept, obj.plain, Object.keys(obj)]"), "[2,4,null,[\"fixed\",\"kept\"]]");
  EXPECT_TRUE(object->HasValue("hidden"));
  EXPECT_TRUE(object->HasValue("toString"));  // inherited
  EXPECT_FALSE(object->HasValue("plain"));
  EXPECT_FALSE(object->DeleteValue("kept"));
  EXPECT_TRUE(object->DeleteValue("fixed"));
  std::vector<CefString> keys;
  ASSERT_TRUE(Eval("({b: 1, a: 2, 3: 'x'})")->GetKeys(keys));
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].ToString(), "3");
  EXPECT_EQ(keys[1].ToString(), "b");
  EXPECT_FALSE(CefV8Value::CreateInt(1)->GetKeys(keys));
}

TEST_F(V8Test, KeysIncludeInheritedEnumerableOnes) {
  std::vector<CefString> keys;
  ASSERT_TRUE(Eval("Object.create({inherited: 1, own: 0}, {own: {value: 2, enumerable: true},"
                   " hidden: {value: 3}})")
                  ->GetKeys(keys));
  std::vector<std::string> names;
  for (const auto& key : keys)
    names.push_back(key.ToString());
  EXPECT_EQ(names, (std::vector<std::string>{"own", "inherited"}));  // as for-in lists them
}

TEST_F(V8Test, KeysWithinALimitAreCountedBeforeTheyAreListed) {
  std::vector<CefString> keys;
  bool exceeded = false;
  // A typed array of a thousand million elements is refused by its length, without listing a key.
  ASSERT_TRUE(Eval("new Uint8Array(1e9)")->GetKeysWithinLimit(keys, 100000, exceeded));
  EXPECT_TRUE(exceeded);
  EXPECT_TRUE(keys.empty());
  ASSERT_TRUE(Eval("new String('x'.repeat(100001))")->GetKeysWithinLimit(keys, 100000, exceeded));
  EXPECT_TRUE(exceeded);
  ASSERT_TRUE(Eval("({a: 1, b: 2, c: 3})")->GetKeysWithinLimit(keys, 2, exceeded));
  EXPECT_TRUE(exceeded);
  EXPECT_TRUE(keys.empty());
  ASSERT_TRUE(Eval("Object.assign(new Uint8Array(2), {x: 1})")->GetKeysWithinLimit(keys, 3, exceeded));
  EXPECT_FALSE(exceeded);
  EXPECT_EQ(keys.size(), 3u);
}

TEST_F(V8Test, ArrayElements) {
  auto array = CefV8Value::CreateArray(0);
  EXPECT_TRUE(array->SetValue(2, CefV8Value::CreateString("c")));
  EXPECT_EQ(array->GetArrayLength(), 3);
  EXPECT_TRUE(array->HasValue(2));
  EXPECT_FALSE(array->HasValue(0));
  EXPECT_TRUE(array->GetValue(0)->IsUndefined());
  EXPECT_EQ(array->GetValue(2)->GetStringValue().ToString(), "c");
  EXPECT_TRUE(array->DeleteValue(2));
  EXPECT_FALSE(array->SetValue(-1, CefV8Value::CreateNull()));
}

TEST_F(V8Test, ThrowingGetterLeavesItsExceptionOnTheObject) {
  auto object = Eval("({get bad() { throw new Error('nope'); }})");
  EXPECT_EQ(object->GetValue("bad"), nullptr);
  ASSERT_TRUE(object->HasException());
  EXPECT_EQ(object->GetException()->GetMessage().ToString(), "Uncaught Error: nope");
  EXPECT_TRUE(object->ClearException());
  EXPECT_FALSE(object->HasException());
}

TEST_F(V8Test, IsSameComparesIdentity) {
  auto a = Eval("globalThis.o = {}; o");
  auto b = Eval("o");
  EXPECT_TRUE(a->IsSame(b));
  EXPECT_FALSE(a->IsSame(Eval("({})")));
  EXPECT_TRUE(CefV8Value::CreateInt(1)->IsSame(CefV8Value::CreateInt(1)));
}

}  // namespace
