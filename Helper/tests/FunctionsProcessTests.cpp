// The page window functions through the real helper program: a window-property change and a child
// window, each with a page in a renderer process that a stand-in browser drives over its channel;
// page messages too large or too deep for the channel, and a browser that stops reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/cef/process/HelperProcess.h"
#include "Platform/cef/process/ValueJson.h"

namespace {

using cef_process::HelperProcess;
using cef_process::Record;

std::unique_ptr<HelperProcess> StartRenderer(const std::vector<std::string>& switches = {}, int standardError = -1) {
  std::vector<std::string> arguments{"--type=renderer"};
  arguments.insert(arguments.end(), switches.begin(), switches.end());
  std::string error;
  auto helper = HelperProcess::Start(VURIREV_HELPER_PATH, arguments, true, error, standardError);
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

// A page value of `containers` nested arrays around 1, as page script.
std::string Nested(int containers) {
  return std::string(static_cast<std::size_t>(containers), '[') + "1" +
         std::string(static_cast<std::size_t>(containers), ']');
}

TEST(FunctionsThroughTheHelper, MessagesTooLargeForTheChannelFailWhereThePageSeesIt) {
  auto helper = StartRenderer();
  ASSERT_TRUE(helper);
  ASSERT_TRUE(helper->CreateBrowser(1, 10, "https://app.test/index.html",
                                    Value(R"({"windowProperties": {"1": {"windowId": 5}}})")->GetDictionary()));
  const std::string big = "'a'.repeat(200000)";
  // A property set that cannot leave throws and keeps the old value.
  EXPECT_EQ(helper->RunScript(1, 10,
                              "setCenterPosition({x: 3, y: 4}); let text = '';"
                              "try { setCenterPosition({x: 30, y: 40, pad: " +
                                  big +
                                  "}); } catch (e) { text = e.message; }"
                                  "JSON.stringify([text, getCenterPosition()])"),
            R"(["Failed to set property 'centerPosition'",{"x":3,"y":4}])");
  // Speaker notes throw; a child window's promise is rejected at once.
  EXPECT_EQ(helper->RunScript(1, 10, "try { getSpeakerNotes(" + big + "); 'sent' } catch (e) { e.message }"),
            "Failed to deliver getSpeakerNotes to the browser process");
  ASSERT_EQ(helper->RunScript(1, 10,
                              "openChildWindow({url: 'https://app.test/' + " + big +
                                  "}).catch(e => "
                                  "cefQuery({request: 'rejected ' + e.message})); 'asked'"),
            "asked");
  std::optional<Record> query = helper->WaitForMessage("cefQueryMsg");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->value->GetList()->GetString(2).ToString(),
            "rejected Failed to deliver ChildWindow.Prepare to the browser process");
  // Only the one property set that fitted reached the browser.
  std::optional<Record> set = helper->WaitForMessage("WindowProperties.SetProperty");
  ASSERT_TRUE(set);
  EXPECT_EQ(Json(set->value), R"([1,"centerPosition",{"x":3.0,"y":4.0}])");
  EXPECT_FALSE(helper->WaitForMessage("WindowProperties.SetProperty", std::chrono::milliseconds(100)));
  helper->CloseChannel();
  EXPECT_EQ(helper->WaitForExit(), 0);
}

TEST(FunctionsThroughTheHelper, EveryPageValueThePageLayerAcceptsFitsTheChannel) {
  auto helper = StartRenderer();
  ASSERT_TRUE(helper);
  ASSERT_TRUE(helper->CreateBrowser(
      1, 10, "https://app.test/index.html",
      Value(R"({"windowProperties": {"1": {"windowId": 5}}, "EventProxy.Dictionary": {}})")->GetDictionary()));
  // The deepest values the page layer takes: 64 containers, the point or the event being the first.
  EXPECT_EQ(helper->RunScript(1, 10, "setCenterPosition({x: 1, y: 2, deep: " + Nested(63) + "}); 'set'"), "set");
  std::optional<Record> set = helper->WaitForMessage("WindowProperties.SetProperty");
  ASSERT_TRUE(set);
  EXPECT_EQ(Json(set->value->GetList()->GetDictionary(2)->GetValue("x")), "1.0");
  EXPECT_EQ(helper->RunScript(1, 10,
                              "vUrirev.eventProxy.handleEvent({name: 'prefs.set', payload: {id: 'a', value: " +
                                  Nested(62) + "}}); 'sent'"),
            "sent");
  std::optional<Record> event = helper->WaitForMessage("EventProxy.Message.HandleEvent");
  ASSERT_TRUE(event);
  CefRefPtr<CefValue> inner =
      event->value->GetList()->GetDictionary(0)->GetDictionary("payload")->GetDictionary("payload")->GetValue("value");
  int depth = 0;
  while (inner->GetType() == VTYPE_LIST) {
    inner = inner->GetList()->GetValue(0);
    ++depth;
  }
  EXPECT_EQ(depth, 62);
  // One level more is refused by the page layer, as before: nothing leaves.
  EXPECT_EQ(helper->RunScript(1, 10,
                              "try { setCenterPosition({x: 1, y: 2, deep: " + Nested(64) +
                                  "}); 'set' } "
                                  "catch (e) { e.message }"),
            "Failed to set property 'centerPosition'");
  helper->CloseChannel();
  EXPECT_EQ(helper->WaitForExit(), 0);
}

TEST(FunctionsThroughTheHelper, ABrowserThatStopsReadingCostsTheHelperOneBoundedWait) {
  char logPath[] = "/tmp/vurirev-helper-log-XXXXXX";
  const int logFd = mkstemp(logPath);
  ASSERT_GE(logFd, 0);
  const auto logText = [&logPath] {
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  auto helper = StartRenderer({"--vurirev-browser-send-timeout-ms=200"}, logFd);
  close(logFd);
  ASSERT_TRUE(helper);
  ASSERT_TRUE(helper->CreateBrowser(1, 10, "https://app.test/index.html",
                                    Value(R"({"windowProperties": {"1": {"windowId": 5}}})")->GetDictionary()));
  // The page sends until a send fails; the browser reads nothing meanwhile.
  Record flood;
  flood.kind = cef_process::RecordKind::RunScript;
  flood.browser = 1;
  flood.frame = 10;
  flood.request = 1000;
  flood.text =
      "globalThis.sent = 0; globalThis.failure = '';"
      "try { for (;;) { setCenterPosition({x: sent + 1, y: 0, pad: 'a'.repeat(30000)}); ++sent; } }"
      "catch (e) { failure = e.message; } 'flooded'";
  ASSERT_TRUE(helper->Send(flood));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (logText().find("Dropped a script result") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string log = logText();
  EXPECT_NE(log.find("Dropped process message 'WindowProperties.SetProperty': the other side did not take the record "
                     "in time (200 ms"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Dropped a script result: the other side did not take the record in time."), std::string::npos)
      << log;
  // The browser reads again: every property set the page saw succeed arrived, and the helper answers.
  int arrived = 0;
  while (std::optional<Record> record = helper->Receive(std::chrono::milliseconds(200))) {
    if (record->kind == cef_process::RecordKind::ProcessMessage && record->text == "WindowProperties.SetProperty")
      ++arrived;
  }
  EXPECT_GT(arrived, 0);
  EXPECT_EQ(
      helper->RunScript(1, 10, "JSON.stringify([sent, failure, getCenterPosition().x])"),
      "[" + std::to_string(arrived) + ",\"Failed to set property 'centerPosition'\"," + std::to_string(arrived) + "]");
  helper->CloseChannel();
  EXPECT_EQ(helper->WaitForExit(), 0);
  unlink(logPath);
}

}  // namespace
