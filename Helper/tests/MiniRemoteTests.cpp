// The mini remote's window functions from page script: the messages they send, the rounding of
// their numbers, the calls they refuse with their log lines, and the one exception they throw.
#include <gmock/gmock.h>

#include "Helper/tests/FunctionsTestRenderer.h"
#include "Platform/cef/testing/LogCapture.h"

namespace {

using functions_testing::FunctionsFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class MiniRemote : public FunctionsFixture {
 protected:
  void SetUp() override { Start(); }
};

TEST_F(MiniRemote, EachFunctionSendsItsMessage) {
  const BrowserPtr third = NewBrowser();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sendQuoltControlMessage('next')", R"(sendQuoltControlMessage ["next"])"},
      {"miniRemoteClosed(1, 2)", "miniRemoteClosed []"},
      {"miniRemoteSaveState(10.6, true)", "miniRemoteSaveState [11,true]"},
      {"getSpeakerNotes('slide-1')", R"(getSpeakerNotes ["slide-1"])"},
      {"setSpeakerNotes('slide-1', '')", R"(setSpeakerNotes ["slide-1",""])"},
      {"setMinimumMiniRemoteSize(300.5, 200)", "setMinimumMiniRemoteSize [301,200]"},
      {"adjustHeight(120.5)", "adjustHeight [121]"},
      {"adjustHeight(-120.5)", "adjustHeight [-121]"},
      {"adjustHeight(120.49)", "adjustHeight [120]"},
      {"adjustHeight(2147483647.4)", "adjustHeight [2147483647]"},
      {"notifyToggleBroadcastMode('ignored')", "toggleBroadcastMode []"},
  };
  for (const auto& [call, sent] : cases) {
    EXPECT_EQ(Js(main_, call), "undefined") << call;
    EXPECT_EQ(Sent(main_), sent) << call;
  }
  // The opening page's own browser identifier travels.
  Run(third->mainFrame(), "miniRemoteOpen()");
  EXPECT_EQ(Sent(third->mainFrame()), "miniRemoteOpen [2]");
}

TEST_F(MiniRemote, RefusedCallsSendNothingAndLogWhy) {
  cef_testing::LogCapture log;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sendQuoltControlMessage(5)", "'sendQuoltControlMessage': expected a string argument."},
      {"miniRemoteSaveState(10, 1)", "'miniRemoteSaveState': expected a finite number and a boolean."},
      {"miniRemoteSaveState(NaN, true)", "'miniRemoteSaveState': expected a finite number and a boolean."},
      {"getSpeakerNotes(3)", "'getSpeakerNotes': expected a slide identifier string."},
      {"setSpeakerNotes('slide')", "'setSpeakerNotes': expected a slide identifier and notes string."},
      {"setMinimumMiniRemoteSize(300, '200')", "'setMinimumMiniRemoteSize': expected two finite numbers."},
      {"adjustHeight(Infinity)", "'adjustHeight': expected a finite number."},
      {"adjustHeight(NaN)", "'adjustHeight': expected a finite number."},
      {"adjustHeight('120')", "'adjustHeight': expected a finite number."},
      {"adjustHeight()", "'adjustHeight': expected a finite number."},
      {"adjustHeight(2147483648)", "'adjustHeight': expected a finite number."},
  };
  for (const auto& [call, line] : cases) {
    log.Clear();
    EXPECT_EQ(Js(main_, call), "undefined") << call;
    EXPECT_EQ(Sent(main_), "") << call;
    EXPECT_THAT(log.Messages(), ElementsAre("Dropped process message " + line)) << call;
  }
  EXPECT_EQ(log.entries().front().Location(), "renderer/functions/mini_remote_handler");
}

TEST_F(MiniRemote, OnlySpeakerNotesReportAMessageThatCouldNotBeSent) {
  CefRefPtr<CefV8Context> context = DetachKeepingContext(main_);
  CefRefPtr<CefV8Value> result;
  CefRefPtr<CefV8Exception> exception;
  EXPECT_FALSE(context->Eval("getSpeakerNotes('slide-1')", "", 1, result, exception));
  ASSERT_TRUE(exception);
  EXPECT_THAT(exception->GetMessage().ToString(),
              HasSubstr("Failed to deliver getSpeakerNotes to the browser process"));
  EXPECT_TRUE(context->Eval("setSpeakerNotes('slide-1', 'notes'); adjustHeight(5)", "", 1, result, exception));
}

}  // namespace
