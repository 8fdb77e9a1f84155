#include <gtest/gtest.h>

#include "Helper/common/string_utility.h"
#include "Helper/common/window_property_name_parser.h"

namespace {

using quolt::WindowPropertyNameParser;

TEST(WindowPropertyNameParser, GeneratesFunctionNames) {
  EXPECT_EQ(WindowPropertyNameParser::GenerateGetterName("isFloating"), "getIsFloating");
  EXPECT_EQ(WindowPropertyNameParser::GenerateSetterName("isFloating"), "setIsFloating");
  EXPECT_EQ(WindowPropertyNameParser::GenerateCallbackSetterName("isHidden"), "setIsHiddenChangedCallback");
  EXPECT_EQ(WindowPropertyNameParser::GenerateGetterName(""), "");
  EXPECT_EQ(WindowPropertyNameParser::GenerateSetterName(""), "");
  EXPECT_EQ(WindowPropertyNameParser::GenerateCallbackSetterName(""), "ChangedCallback");
}

TEST(WindowPropertyNameParser, ClassifiesNames) {
  struct Case {
    const char* name;
    bool getter, setter, callbackSetter;
  };
  for (const Case& c :
       {Case{"get", false, false, false}, Case{"getX", true, false, false}, Case{"GetX", false, false, false},
        Case{"setIsHidden", false, true, false}, Case{"setIsHiddenChangedCallback", false, false, true},
        Case{"setChangedCallback", false, false, true}, Case{"set", false, false, false},
        Case{"xsetChangedCallback", false, false, false}}) {
    EXPECT_EQ(WindowPropertyNameParser::IsGetterFunction(c.name), c.getter) << c.name;
    EXPECT_EQ(WindowPropertyNameParser::IsSetterFunction(c.name), c.setter) << c.name;
    EXPECT_EQ(WindowPropertyNameParser::IsCallbackSetterFunction(c.name), c.callbackSetter) << c.name;
  }
}

TEST(WindowPropertyNameParser, ExtractsPropertyNames) {
  EXPECT_EQ(WindowPropertyNameParser::ExtractPropertyNameFromSetter("setIsHiddenChangedCallback"), "isHidden");
  EXPECT_EQ(WindowPropertyNameParser::ExtractPropertyNameFromSetter("setIsHidden"), "isHidden");
  EXPECT_EQ(WindowPropertyNameParser::ExtractPropertyNameFromSetter("setChangedCallback"), "changedCallback");
  EXPECT_EQ(WindowPropertyNameParser::ExtractPropertyNameFromSetter("setAChangedCallbackB"), "aChangedCallbackB");
  EXPECT_EQ(WindowPropertyNameParser::ExtractPropertyNameFromSetter("set"), "");
  EXPECT_EQ(WindowPropertyNameParser::ExtractPropertyNameFromSetter("getX"), "");
  EXPECT_EQ(WindowPropertyNameParser::ExtractPropertyNameFromGetter("getIsFloating"), "isFloating");
  EXPECT_EQ(WindowPropertyNameParser::ExtractPropertyNameFromGetter("get"), "");
  for (const std::string property : {"isFloating", "x", "windowId"}) {
    EXPECT_EQ(
        WindowPropertyNameParser::ExtractPropertyNameFromGetter(WindowPropertyNameParser::GenerateGetterName(property)),
        property);
    EXPECT_EQ(
        WindowPropertyNameParser::ExtractPropertyNameFromSetter(WindowPropertyNameParser::GenerateSetterName(property)),
        property);
    EXPECT_EQ(WindowPropertyNameParser::ExtractPropertyNameFromSetter(
                  WindowPropertyNameParser::GenerateCallbackSetterName(property)),
              property);
  }
  EXPECT_EQ(
      WindowPropertyNameParser::ExtractPropertyNameFromGetter(WindowPropertyNameParser::GenerateGetterName("Big")),
      "big");
}

TEST(ToLower, FoldsAsciiBytesOnly) {
  EXPECT_EQ(client::ToLower("Full"), "full");
  EXPECT_EQ(client::ToLower("MINI-1 \xC3\x89"), "mini-1 \xC3\x89");
  EXPECT_EQ(client::ToLower(""), "");
}

}  // namespace
