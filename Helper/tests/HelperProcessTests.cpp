// The helper program end to end: started by a stand-in browser over an inherited browser channel,
// with the exit code of each role, a page talking to the browser through window.vUrirev and the
// window functions, and records the helper must refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/cef/process/HelperProcess.h"
#include "Platform/cef/process/ValueJson.h"

namespace {

using cef_process::HelperProcess;
using cef_process::Record;
using cef_process::RecordKind;

std::unique_ptr<HelperProcess> Start(const std::vector<std::string>& arguments, bool withChannel = true) {
  std::string error;
  auto helper = HelperProcess::Start(VURIREV_HELPER_PATH, arguments, withChannel, error);
  EXPECT_TRUE(helper) << error;
  return helper;
}

CefRefPtr<CefDictionaryValue> Dictionary(const char* json) {
  return cef_process::ValueFromJson(nlohmann::json::parse(json))->GetDictionary();
}

CefRefPtr<CefListValue> List(const char* json) {
  return cef_process::ValueFromJson(nlohmann::json::parse(json))->GetList();
}

struct RoleCase {
  std::vector<std::string> arguments;
  bool withChannel;
  int exitCode;
};

TEST(HelperProcess, EachRoleEndsWithItsExitCode) {
  const RoleCase cases[] = {
      {{"--type=renderer"}, true, 0},     // serves the browser until it closes the channel
      {{"--type=renderer"}, false, 1},    // a renderer without a browser channel
      {{"--type=Renderer"}, true, 1},     // not the renderer role: an unknown sub-process type
      {{}, true, 255},                    // the browser role returns -1 to its caller
      {{"--type=gpu-process"}, true, 0},  // a known sub-process with nothing to do here
      {{"--type="}, true, 1},             // an empty type is no known sub-process either
  };
  for (const auto& role : cases) {
    auto helper = Start(role.arguments, role.withChannel);
    ASSERT_TRUE(helper);
    helper->CloseChannel();
    EXPECT_EQ(helper->WaitForExit(), role.exitCode) << (role.arguments.empty() ? "none" : role.arguments[0]);
  }
}

TEST(HelperProcess, PageReadsStateCallsTheBrowserAndReceivesUpdates) {
  auto helper = Start({"--type=renderer"});
  ASSERT_TRUE(helper);
  ASSERT_TRUE(helper->CreateBrowser(7, 70, "https://app.test/index.html",
                                    Dictionary(R"({"virtualCamera": {"state": {"rawState": 1}}})")));
  EXPECT_EQ(helper->RunScript(7, 70, "JSON.stringify(window.vUrirev.apiVersion)"),
            R"({"major":1,"minor":57,"patch":0})");

  // A page call leaves as a process message of the page's frame.
  ASSERT_TRUE(helper->RunScript(7, 70, "changeAppMode('Mini'); 'called'"));
  std::optional<Record> call = helper->WaitForMessage("changeAppMode");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->browser, 7);
  EXPECT_EQ(call->frame, 70);
  EXPECT_EQ(cef_process::JsonFromValue(call->value).dump(), "[1]");

  // A state update reaches the page's callback, which answers through the query channel.
  ASSERT_TRUE(helper->RunScript(7, 70,
                                "vUrirev.virtualCamera.setStateChangeCallback(function(state) {"
                                "  cefQuery({request: 'state ' + state.rawState});"
                                "}); 'registered'"));
  ASSERT_TRUE(helper->SendMessage(7, 70, "reportVirtualCamera", List(R"([{"state": {"rawState": 2}}])")));
  std::optional<Record> query = helper->WaitForMessage("cefQueryMsg");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->value->GetList()->GetString(2).ToString(), "state 2");
  EXPECT_EQ(helper->RunScript(7, 70, "String(vUrirev.virtualCamera.state.rawState)"), "2");

  helper->CloseChannel();
  EXPECT_EQ(helper->WaitForExit(), 0);
}

TEST(HelperProcess, CrossOriginFrameGetsNoInterfaceAcrossTheProcessBoundary) {
  auto helper = Start({"--type=renderer"});
  ASSERT_TRUE(helper);
  ASSERT_TRUE(helper->CreateBrowser(1, 1, "https://app.test/index.html", Dictionary("{}")));
  ASSERT_TRUE(helper->CreateFrame(1, 2, 1, "https://ads.example/frame.html"));
  ASSERT_TRUE(helper->CreateFrame(1, 3, 1, "https://app.test/panel.html"));
  EXPECT_EQ(helper->RunScript(1, 2, "typeof vUrirev + ' ' + typeof changeAppMode + ' ' + typeof cefQuery"),
            "undefined undefined undefined");
  EXPECT_EQ(helper->RunScript(1, 3, "typeof vUrirev + ' ' + typeof changeAppMode + ' ' + typeof cefQuery"),
            "object function function");
}

TEST(HelperProcess, MalformedRecordsAreRefusedAndTheHelperGoesOn) {
  auto helper = Start({"--type=renderer"});
  ASSERT_TRUE(helper);
  ASSERT_TRUE(helper->CreateBrowser(1, 1, "https://app.test/index.html", Dictionary("{}")));

  // Record header, then a list that claims more items than the record holds.
  std::vector<unsigned char> bytes(30, 0);  // header and an empty text
  bytes[0] = static_cast<unsigned char>(RecordKind::ProcessMessage);
  bytes.push_back(7);  // list
  const std::uint32_t huge = 0xFFFFFFF0u;
  bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&huge),
               reinterpret_cast<const unsigned char*>(&huge) + 4);
  const std::vector<std::vector<unsigned char>> malformed = {
      {},                                                                 // empty
      {0xFF, 1, 2},                                                       // unknown kind, cut short
      bytes,                                                              // a count larger than the record
      std::vector<unsigned char>(cef_process::kMaxRecordBytes + 100, 6),  // too large
  };
  for (const auto& record : malformed)
    ASSERT_TRUE(helper->SendRaw(record.data(), record.size()));
  // Values nested deeper than a record allows.
  CefRefPtr<CefValue> deep = CefValue::Create();
  for (int i = 0; i < 100; ++i) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetValue(0, deep);
    deep = CefValue::Create();
    deep->SetList(list);
  }
  std::vector<unsigned char> encoded;
  std::string error;
  Record record;
  record.value = deep;
  EXPECT_FALSE(cef_process::Encode(record, encoded, error));

  EXPECT_EQ(helper->RunScript(1, 1, "typeof vUrirev"), "object");
  helper->CloseChannel();
  EXPECT_EQ(helper->WaitForExit(), 0);
}

}  // namespace
