// Screen share from page script: the checks and texts of the three functions, the requests sent
// and their identifiers, the answers reaching the page's callbacks through the renderer's dispatch,
// and the requests a released context leaves behind.
#include <gmock/gmock.h>

#include <limits>

#include "Helper/tests/FunctionsTestRenderer.h"
#include "Platform/cef/testing/LogCapture.h"

namespace {

using functions_testing::FunctionsFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kCallbacks =
    "globalThis.answers = [];"
    "globalThis.ok = (...a) => answers.push(['ok', ...a]);"
    "globalThis.fail = (...a) => answers.push(['fail', ...a]);";

class ScreenShare : public FunctionsFixture {
 protected:
  void SetUp() override {
    Start();
    Run(main_, kCallbacks);
  }
};

TEST_F(ScreenShare, AskingFunctionsCheckCallbacksFirstThenFlags) {
  cef_testing::LogCapture log;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"getScreenshareMedia()", "getScreenshareMedia expects success and failure callbacks at arguments 2 and 3"},
      {"getScreenshareMedia(true, true, ok)",
       "getScreenshareMedia expects success and failure callbacks at arguments 2 and 3"},
      {"enumerateScreenshareMedia(1, 2, ok, 'fail')",
       "enumerateScreenshareMedia expects success and failure callbacks at arguments 2 and 3"},
      {"getScreenshareMedia(1, true, ok, fail)", "getScreenshareMedia expects booleans at arguments 0 and 1"},
      {"enumerateScreenshareMedia(true, 'no', ok, fail)",
       "enumerateScreenshareMedia expects booleans at arguments 0 and 1"},
  };
  for (const auto& [call, text] : cases) {
    EXPECT_THAT(Throws(main_, call), HasSubstr(text)) << call;
    EXPECT_EQ(Sent(main_), "") << call;
  }
  EXPECT_THAT(log.Messages(),
              ElementsAre("Dropped process message 'getScreenshareMedia': expected success and failure callbacks at "
                          "arguments 2 and 3.",
                          "Dropped process message 'getScreenshareMedia': expected success and failure callbacks at "
                          "arguments 2 and 3.",
                          "Dropped process message 'enumerateScreenshareMedia': expected success and failure "
                          "callbacks at arguments 2 and 3.",
                          "Dropped process message 'getScreenshareMedia': expected booleans at arguments 0 and 1.",
                          "Dropped process message 'enumerateScreenshareMedia': expected booleans at arguments 0 "
                          "and 1."));
  EXPECT_EQ(log.entries().front().Location(), "renderer/functions/screen_share_handler");
  // Refused calls used no identifier.
  EXPECT_EQ(Js(main_, "getScreenshareMedia(true, false, ok, fail)"), "undefined");
  EXPECT_EQ(Sent(main_), "getScreenshareMedia [1,true,false,false,false]");
}

TEST_F(ScreenShare, RequestsCarryTheirIdentifierAndFlags) {
  Run(main_,
      "getScreenshareMedia(true, false, ok, fail);"
      "enumerateScreenshareMedia(false, true, ok, fail, true);"
      "getScreenshareMedia(true, true, ok, fail, true);"
      "getScreenshareMedia(false, false, ok, fail, 'yes', true);");
  EXPECT_EQ(Sent(main_),
            "getScreenshareMedia [1,true,false,false,false]; enumerateScreenshareMedia [2,false,true]; "
            "getScreenshareMedia [3,true,true,true,false]; getScreenshareMedia [4,false,false,false,true]");
  EXPECT_EQ(screenShare_->pendingRequests().size(), 4u);
}

TEST_F(ScreenShare, SelectionReportsAreSentOrLogged) {
  cef_testing::LogCapture log;
  Run(main_, "screenshareMediaSelected(7, 'a', 'b', 'c'); screenshareMediaSelected(7, 'a', 'b', 'c', 'd', false)");
  EXPECT_EQ(Sent(main_),
            R"(screenshareMediaSelected [7,"a","b","c","",true]; screenshareMediaSelected [7,"a","b","c","d",false])");
  EXPECT_EQ(Js(main_, "screenshareMediaSelected(7, 1, 'b', 'c')"), "undefined");
  EXPECT_EQ(Js(main_, "screenshareMediaSelected(7.5, 'a', 'b', 'c')"), "undefined");
  EXPECT_EQ(Sent(main_), "");
  EXPECT_THAT(
      log.Messages(),
      ElementsAre("Dropped process message 'screenshareMediaSelected': expected (int, string, string, string).",
                  "Dropped process message 'screenshareMediaSelected': expected (int, string, string, string)."));
}

TEST_F(ScreenShare, ARequestThatCannotBeSentThrowsAndLeavesNothing) {
  CefRefPtr<CefV8Context> context = DetachKeepingContext(main_);
  for (const std::string function : {"getScreenshareMedia", "enumerateScreenshareMedia"}) {
    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> exception;
    EXPECT_FALSE(context->Eval(function + "(true, true, ok, fail)", "", 1, result, exception));
    ASSERT_TRUE(exception);
    EXPECT_THAT(exception->GetMessage().ToString(),
                HasSubstr("Failed to deliver " + function + " to the browser process"));
  }
  EXPECT_TRUE(screenShare_->pendingRequests().empty());
}

TEST_F(ScreenShare, MediaAnswersReachTheirCallbacksOnce) {
  Run(main_, "for (let i = 0; i < 4; ++i) getScreenshareMedia(true, false, ok, fail);");
  EXPECT_TRUE(Deliver(main_, "getScreenshareMedia_success", R"([true, 1, "id", "name", "kind", "src"])"));
  EXPECT_TRUE(Deliver(main_, "getScreenshareMedia_success", R"([true, 2, "id", "name", "kind", "src", ""])"));
  EXPECT_TRUE(Deliver(main_, "getScreenshareMedia_success", R"([true, 3, "id", "name", "kind", "src", "extra"])"));
  EXPECT_TRUE(Deliver(main_, "getScreenshareMedia_success", R"([false, 4, "ignored"])"));
  EXPECT_TRUE(Deliver(main_, "getScreenshareMedia_success", R"([true, 1, "again", "", "", ""])"));
  EXPECT_EQ(Js(main_, "answers"), R"([["ok","id","name","kind","src"],["ok","id","name","kind","src"],)"
                                  R"(["ok","id","name","kind","src","extra"],["fail","Unknown error"]])");
  EXPECT_TRUE(screenShare_->pendingRequests().empty());
}

TEST_F(ScreenShare, EnumerationAnswersBuildSourceObjects) {
  Run(main_, "for (let i = 0; i < 4; ++i) enumerateScreenshareMedia(true, true, ok, fail);");
  EXPECT_TRUE(Deliver(main_, "enumerateScreenshareMedia_success",
                      R"([true, 1, {"id": "s1", "preview": "p", "title": "Screen", "type": "screen",
                          "processName": "x"}, {"id": "w2", "title": "Window"}, 5])"));
  EXPECT_TRUE(Deliver(main_, "enumerateScreenshareMedia_success", R"([true, 2])"));
  EXPECT_TRUE(Deliver(main_, "enumerateScreenshareMedia_success", R"([false, 3, "", "Not allowed"])"));
  EXPECT_TRUE(Deliver(main_, "enumerateScreenshareMedia_success", R"([false, 4])"));
  EXPECT_EQ(Js(main_, "answers"),
            R"([["ok",[{"id":"s1","preview":"p","title":"Screen","type":"screen","processName":"x"},)"
            R"({"id":"w2","preview":"","title":"Window","type":"","processName":""},)"
            R"({"id":"","preview":"","title":"","type":"","processName":""}]],["ok",[]],)"
            R"(["fail","Not allowed"],["fail","Unknown error"]])");
  EXPECT_TRUE(screenShare_->pendingRequests().empty());
}

TEST_F(ScreenShare, ACallbackThatThrowsIsLoggedWithItsTextEscaped) {
  cef_testing::LogCapture log;
  Run(main_, "getScreenshareMedia(true, true, () => { throw new Error('bad\\r\\nFAKE'); }, fail)");
  EXPECT_TRUE(Deliver(main_, "getScreenshareMedia_success", R"([true, 1, "a", "b", "c", "d"])"));
  ASSERT_EQ(log.Messages().size(), 1u);
  EXPECT_THAT(log.Messages()[0], HasSubstr("bad\\x0D\\x0AFAKE"));
}

TEST_F(ScreenShare, ReleasedContextsTakeTheirRequestsAlong) {
  const FramePtr sub = renderer_->AddFrame(browser_, "sub");
  Run(sub, kCallbacks);
  Run(sub, "getScreenshareMedia(true, true, ok, fail); enumerateScreenshareMedia(true, true, ok, fail)");
  Run(main_, "getScreenshareMedia(true, true, ok, fail)");
  EXPECT_EQ(screenShare_->pendingRequests().size(), 3u);
  renderer_->Navigate(sub);
  ASSERT_EQ(screenShare_->pendingRequests().size(), 1u);
  EXPECT_EQ(screenShare_->pendingRequests().begin()->first, 3);
  EXPECT_TRUE(Deliver(sub, "getScreenshareMedia_success", R"([true, 1, "a", "b", "c", "d"])"));
  EXPECT_TRUE(Deliver(sub, "enumerateScreenshareMedia_success", R"([true, 2])"));
  EXPECT_EQ(Js(main_, "answers"), "[]");
}

TEST_F(ScreenShare, IdentifiersWrapWithoutReusingPendingOnes) {
  Run(main_, "getScreenshareMedia(true, true, ok, fail); getScreenshareMedia(true, true, ok, fail)");
  Sent(main_);
  screenShare_->SetLastRequestIdForTesting(std::numeric_limits<std::int32_t>::max() - 1);
  Run(main_, "for (let i = 0; i < 3; ++i) enumerateScreenshareMedia(true, true, ok, fail)");
  EXPECT_EQ(Sent(main_),
            "enumerateScreenshareMedia [2147483647,true,true]; enumerateScreenshareMedia [3,true,true]; "
            "enumerateScreenshareMedia [4,true,true]");
  EXPECT_TRUE(Deliver(main_, "getScreenshareMedia_success", R"([true, 1, "a", "b", "c", "d"])"));
  EXPECT_TRUE(Deliver(main_, "enumerateScreenshareMedia_success", R"([true, 2147483647])"));
  EXPECT_EQ(Js(main_, "answers"), R"([["ok","a","b","c","d"],["ok",[]]])");
}

}  // namespace
