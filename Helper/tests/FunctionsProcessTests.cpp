// The page window functions through the real helper program: a window-property change and a child
// window, each with a page in a renderer process that a stand-in browser drives over its channel.
#include <gtest/gtest.h>

#include "Platform/cef/process/HelperProcess.h"
#include "Platform/cef/process/ValueJson.h"

namespace {

using cef_process::HelperProcess;
using cef_process::Record;

std::unique_ptr<HelperProcess> StartRenderer() {
  std::string error;
  auto helper = HelperProcess::Start(VURIREV_HELPER_PATH, {"--type=renderer"}, true, error);
  EXPECT_TRUE(helper) << error;
  return helper;
}

CefRefPtr<CefValue> Value(const char* json) {
  return cef_process::ValueFromJson(nlohmann::json::parse(json));
}

std::string Json(const CefRefPtr<CefValue>& value) {
  return cef_process::JsonFromValue(value).dump();
}

// The request text of the page's next query ("cefQuery({request: ...})").
std::string NextQuery(HelperProcess& helper) {
  std::optional<Record> query = helper.WaitForMessage("cefQueryMsg");
  return query ? query->value->GetList()->GetString(2).ToString() : "<no query>";
}

TEST(FunctionsThroughTheHelper, AWindowPropertyChangeReachesOnlyItsBrowsersPages) {
  auto helper = StartRenderer();
  ASSERT_TRUE(helper);
  const auto state = Value(R"({"windowProperties": {"1": {"isHidden": false, "windowId": 5}, "2": {"windowId": 6}}})");
  ASSERT_TRUE(helper->CreateBrowser(1, 10, "https://app.test/index.html", state->GetDictionary()));
  ASSERT_TRUE(helper->CreateBrowser(2, 20, "https://app.test/index.html", state->GetDictionary()));
  const std::string watch =
      "globalThis.calls = []; setIsHiddenChangedCallback(v => { calls.push(v); cefQuery({request: 'hidden ' + v}); });"
      "'watching'";
  ASSERT_EQ(helper->RunScript(1, 10, watch), "watching");
  ASSERT_EQ(helper->RunScript(2, 20, watch), "watching");
  EXPECT_EQ(helper->RunScript(2, 20, "String(getWindowId())"), "6");

  CefRefPtr<CefListValue> update = CefListValue::Create();
  update->SetValue(0, Value(R"({"1": {"isHidden": true, "windowId": 5}, "2": {"windowId": 6}})"));
  ASSERT_TRUE(helper->SendMessage(1, 10, "WindowProperties.StateUpdate", update));
  EXPECT_EQ(NextQuery(*helper), "hidden true");
  EXPECT_EQ(helper->RunScript(1, 10, "JSON.stringify([getIsHidden(), calls])"), "[true,[true]]");
  EXPECT_EQ(helper->RunScript(2, 20, "JSON.stringify([getIsHidden(), calls])"), "[false,[]]");

  // The page's own set leaves as a message of its frame.
  ASSERT_EQ(helper->RunScript(2, 20, "setIsFloating(true); String(getIsFloating())"), "true");
  std::optional<Record> set = helper->WaitForMessage("WindowProperties.SetProperty");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->browser, 2);
  EXPECT_EQ(set->frame, 20);
  EXPECT_EQ(Json(set->value), R"([2,"isFloating",true])");

  helper->CloseChannel();
  EXPECT_EQ(helper->WaitForExit(), 0);
}

TEST(FunctionsThroughTheHelper, AChildWindowOpensOrFailsWithTheBrowsersAnswer) {
  auto helper = StartRenderer();
  ASSERT_TRUE(helper);
  ASSERT_TRUE(helper->CreateBrowser(3, 30, "https://app.test/index.html", Value("{}")->GetDictionary()));
  // The page's window.open stands for the browser's own.
  ASSERT_EQ(helper->RunScript(3, 30,
                              "window.open = (url, name, features) => ({url, name, features});"
                              "globalThis.report = p => p.then("
                              "  w => cefQuery({request: ['opened', w.url, w.name, w.features].join(' ')}),"
                              "  e => cefQuery({request: 'rejected ' + e.message}));"
                              "report(openChildWindow({url: 'https://app.test/child.html', width: 320}));"
                              "'asked'"),
            "asked");
  std::optional<Record> prepare = helper->WaitForMessage("ChildWindow.Prepare");
  ASSERT_TRUE(prepare);
  CefRefPtr<CefListValue> prepared = prepare->value->GetList();
  EXPECT_EQ(prepared->GetString(0).ToString(), "child_window_1");
  EXPECT_EQ(prepared->GetDictionary(1)->GetInt("width"), 320);
  EXPECT_EQ(prepared->GetDictionary(1)->GetString("url").ToString(), "https://app.test/child.html");

  CefRefPtr<CefListValue> ready = CefListValue::Create();
  ready->SetString(0, "child_window_1");
  ready->SetString(1, "https://app.test/child.html");
  ASSERT_TRUE(helper->SendMessage(3, 30, "ChildWindow.Ready", ready));
  EXPECT_EQ(NextQuery(*helper), "opened https://app.test/child.html child_window_1 popup=true");

  ASSERT_EQ(helper->RunScript(3, 30, "report(openChildWindow()); 'asked'"), "asked");
  ASSERT_TRUE(helper->WaitForMessage("ChildWindow.Prepare"));
  CefRefPtr<CefListValue> failed = CefListValue::Create();
  failed->SetString(0, "child_window_2");
  ASSERT_TRUE(helper->SendMessage(3, 30, "ChildWindow.Failed", failed));
  std::optional<Record> cancel = helper->WaitForMessage("ChildWindow.Cancel");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(Json(cancel->value), R"(["child_window_2"])");
  EXPECT_EQ(NextQuery(*helper), "rejected Child window creation failed");

  helper->CloseChannel();
  EXPECT_EQ(helper->WaitForExit(), 0);
}

}  // namespace
