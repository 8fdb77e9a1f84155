#include <gmock/gmock.h>

#include <cmath>

#include "Helper/common/process_message_handler.h"
#include "Helper/common/v8_utility.h"
#include "Platform/cef/testing/LogCapture.h"
#include "Platform/cef/testing/V8TestSupport.h"

namespace {

using cef_test_support::LambdaHandler;
using cef_test_support::V8Test;
using cef_testing::LogCapture;
using ::testing::ElementsAre;

using V8Utility = V8Test;

TEST_F(V8Utility, ArgumentReadersGiveFallbacksForMissingAndMistypedArguments) {
  CefV8ValueList args{CefV8Value::CreateInt(1), nullptr};
  EXPECT_EQ(quolt::GetIntArgumentAtIndex(args, 0), 1);
  for (std::size_t index : {1u, 2u}) {
    EXPECT_EQ(quolt::GetBoolArgumentAtIndex(args, index), std::nullopt);
    EXPECT_EQ(quolt::GetIntArgumentAtIndex(args, index), std::nullopt);
    EXPECT_EQ(quolt::GetRoundedIntArgumentAtIndex(args, index), std::nullopt);
    EXPECT_EQ(quolt::GetStringArgumentAtIndex(args, index), std::nullopt);
    EXPECT_EQ(quolt::GetFunctionArgumentAtIndex(args, index), nullptr);
    EXPECT_TRUE(quolt::GetBoolArgumentAtIndexOr(args, index, true));
    EXPECT_EQ(quolt::GetStringArgumentAtIndexOr(args, index, "fb").ToString(), "fb");
  }
  EXPECT_EQ(quolt::GetStringArgumentAtIndexOr(args, 0, "fb").ToString(), "fb");  // a number is no string
  EXPECT_EQ(quolt::GetBoolArgumentAtIndex(args, 0), std::nullopt);
  CefV8ValueList typed{CefV8Value::CreateBool(false), CefV8Value::CreateString("s"), Eval("(function() {})")};
  EXPECT_EQ(quolt::GetBoolArgumentAtIndex(typed, 0), false);
  EXPECT_EQ(quolt::GetStringArgumentAtIndex(typed, 1)->ToString(), "s");
  EXPECT_EQ(quolt::GetIntArgumentAtIndex(typed, 1), std::nullopt);
  EXPECT_TRUE(quolt::GetFunctionArgumentAtIndex(typed, 2)->IsSame(typed[2]));
}

TEST_F(V8Utility, RoundedIntArgument) {
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {{"2.5", 3},
                                                                                  {"-2.5", -3},
                                                                                  {"0.49999999999999994", 0},
                                                                                  {"2147483647.4", 2147483647},
                                                                                  {"2147483647.5", {}},
                                                                                  {"-2147483648.5", {}},
                                                                                  {"-2147483648.4", -2147483647 - 1},
                                                                                  {"NaN", {}},
                                                                                  {"Infinity", {}},
                                                                                  {"'3'", {}},
                                                                                  {"7", 7}};
  for (const auto& [script, expected] : cases) {
    EXPECT_EQ(quolt::GetRoundedIntArgumentAtIndex({Eval(script)}, 0), expected) << script;
  }
  EXPECT_EQ(quolt::GetIntArgumentAtIndex({Eval("2.5")}, 0), std::nullopt);
}

TEST_F(V8Utility, PropertyReaders) {
  auto object = Eval(
      "({n: 7, d: 2.5, nan: NaN, inf: -Infinity, s: 'x', b: false, zero: 0, empty: '', u: undefined, "
      "nul: null, big: 3000000000})");
  EXPECT_EQ(quolt::GetIntFromV8(object, "n", -1), 7);
  EXPECT_EQ(quolt::GetIntFromV8(object, "d", -1), -1);
  EXPECT_EQ(quolt::GetIntFromV8(object, "big", -1), -1);
  EXPECT_EQ(quolt::GetIntFromV8(object, "missing", -1), -1);
  EXPECT_FALSE(quolt::GetBoolFromV8(object, "b", true));
  EXPECT_TRUE(quolt::GetBoolFromV8(object, "zero", true));
  EXPECT_EQ(quolt::GetStringFromV8(object, "s", "fb").ToString(), "x");
  EXPECT_EQ(quolt::GetStringFromV8(object, "n", "fb").ToString(), "fb");
  EXPECT_DOUBLE_EQ(quolt::GetDoubleFromV8(object, "n", -1), 7.0);
  EXPECT_DOUBLE_EQ(quolt::GetDoubleFromV8(object, "d", -1), 2.5);
  EXPECT_DOUBLE_EQ(quolt::GetDoubleFromV8(object, "big", -1), 3000000000.0);
  EXPECT_DOUBLE_EQ(quolt::GetDoubleFromV8(object, "nan", -1), -1);
  EXPECT_DOUBLE_EQ(quolt::GetDoubleFromV8(object, "inf", -1), -1);
  EXPECT_DOUBLE_EQ(quolt::GetDoubleFromV8(object, "s", -1), -1);
  for (const char* name : {"missing", "u", "nul"})
    EXPECT_FALSE(quolt::HasExplicitV8Value(object, name)) << name;
  for (const char* name : {"b", "zero", "empty"})
    EXPECT_TRUE(quolt::HasExplicitV8Value(object, name)) << name;
}

TEST_F(V8Utility, AddFunctionToObjectInstallsAHandlerBackedFunction) {
  CefRefPtr<LambdaHandler> handler =
      new LambdaHandler([](const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                           CefRefPtr<CefV8Value>& retval, CefString&) {
        retval = CefV8Value::CreateString(name);
        return true;
      });
  auto object = Eval("globalThis.api = {}; api");
  EXPECT_TRUE(quolt::AddFunctionToObject(object, "install", handler));
  EXPECT_EQ(Json("api.install()"), "\"install\"");
  EXPECT_FALSE(quolt::AddFunctionToObject(Eval("Object.freeze({})"), "install", handler));
  EXPECT_FALSE(quolt::AddFunctionToObject(nullptr, "install", handler));
}

TEST_F(V8Utility, LogExceptionLogsOnceAndClears) {
  LogCapture log;
  Eval("function quiet() {}");
  renderer_.Run(frame_, "function loud() {\n  throw new Error('boom');\n}", "https://app.test/cb.js");
  auto quiet = context_->GetGlobal()->GetValue("quiet");
  auto loud = context_->GetGlobal()->GetValue("loud");
  quiet->ExecuteFunction(nullptr, {});
  EXPECT_FALSE(quolt::LogException(quiet));
  EXPECT_FALSE(quolt::LogException(CefV8Value::CreateInt(1)));
  EXPECT_FALSE(quolt::LogException(nullptr));
  loud->ExecuteFunction(nullptr, {});
  EXPECT_TRUE(quolt::LogException(loud));
  EXPECT_FALSE(loud->HasException());
  EXPECT_FALSE(quolt::LogException(loud));
  ASSERT_EQ(log.entries().size(), 1u);
  const auto& entry = log.entries()[0];
  EXPECT_EQ(entry.severity, cef_logging::LOGSEVERITY_ERROR);
  EXPECT_EQ(entry.Location(), "common/v8_utility");
  EXPECT_THAT(entry.message, ::testing::StartsWith("Exception: Uncaught Error: boom\n  Script: https://app.test/cb.js\n"
                                                   "  Line 2:   throw new Error('boom');\n  Column: "));

  // Page text cannot end the entry early or pass itself off as another line.
  renderer_.Run(frame_, "function forger() { throw new Error('boom\\n[ERROR:forged] \\\\ \\x01'); }",
                "https://app.test/\nforged.js");
  auto forger = context_->GetGlobal()->GetValue("forger");
  forger->ExecuteFunction(nullptr, {});
  EXPECT_TRUE(quolt::LogException(forger));
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_THAT(log.entries()[1].message,
              ::testing::StartsWith("Exception: Uncaught Error: boom\\x0A[ERROR:forged] \\\\ \\x01\n"
                                    "  Script: https://app.test/\\x0Aforged.js\n"));
}

class SendingHandler final : public quolt::CefProcessMessageHandler {
 public:
  bool HandleProcessMessage(CefRefPtr<CefBrowser>,
                            CefRefPtr<CefFrame>,
                            CefProcessId,
                            CefRefPtr<CefProcessMessage> message) override {
    SendProcessMessageToBrowserProcess(message);
    return true;
  }
};

TEST_F(V8Utility, SendingGoesThroughTheCurrentContextsFrame) {
  LogCapture log;
  auto child = renderer_.AddFrame(browser_, "child");
  auto childContext = child->GetV8Context();
  ASSERT_TRUE(childContext->Enter());
  EXPECT_TRUE(quolt::SendProcessMessageToCurrentV8ContextBrowser(CefProcessMessage::Create("Camera.Authorize")));
  SendingHandler handler;
  EXPECT_TRUE(handler.HandleProcessMessage(nullptr, nullptr, PID_BROWSER, CefProcessMessage::Create("Via.Handler")));
  childContext->Exit();
  ASSERT_EQ(child->sent().size(), 2u);
  EXPECT_EQ(child->sent()[0].message->GetName().ToString(), "Camera.Authorize");
  EXPECT_EQ(child->sent()[0].target, PID_BROWSER);
  EXPECT_EQ(child->sent()[1].message->GetName().ToString(), "Via.Handler");
  EXPECT_TRUE(frame_->sent().empty());
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(V8Utility, DroppedMessagesAreLogged) {
  LogCapture log;
  EXPECT_FALSE(quolt::SendProcessMessageToCurrentV8ContextBrowser(nullptr));
  context_->Exit();
  EXPECT_FALSE(quolt::SendProcessMessageToCurrentV8ContextBrowser(CefProcessMessage::Create("VirtualCamera.Install")));
  // A context whose frame went away with its browser.
  auto other = renderer_.CreateBrowser();
  auto otherContext = other->mainFrame()->GetV8Context();
  ASSERT_TRUE(otherContext->Enter());
  other->mainFrame()->Detach();
  EXPECT_FALSE(quolt::SendProcessMessageToCurrentV8ContextBrowser(CefProcessMessage::Create("MainAppWindow.ResizeTo")));
  otherContext->Exit();
  ASSERT_TRUE(context_->Enter());
  EXPECT_THAT(log.Messages(),
              ElementsAre("Dropped process message: the message is null or invalid.",
                          "Dropped process message 'VirtualCamera.Install': no current V8 context.",
                          "Dropped process message 'MainAppWindow.ResizeTo': V8 context has no valid frame."));
  for (const auto& entry : log.entries()) {
    EXPECT_EQ(entry.severity, cef_logging::LOGSEVERITY_ERROR);
    EXPECT_EQ(entry.Location(), "common/v8_utility");
  }
}

}  // namespace
