#include <gmock/gmock.h>

#include "Helper/common/javascript_callback.h"
#include "Platform/cef/testing/LogCapture.h"
#include "Platform/cef/testing/V8TestSupport.h"

namespace {

using cef_test_support::LambdaHandler;
using cef_testing::LogCapture;
using cef_testing::TestFrame;
using cef_testing::TestRenderer;

// Two frames whose pages reach one registry through `setStatusChangedCallback`.
class CallbackRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = renderer_.CreateBrowser();
    main_ = browser_->mainFrame();
    child_ = renderer_.AddFrame(browser_, "child");
    Install(main_);
    Install(child_);
  }

  void Install(const CefRefPtr<TestFrame>& frame) {
    CefRefPtr<LambdaHandler> handler =
        new LambdaHandler([this](const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& args,
                                 CefRefPtr<CefV8Value>& retval, CefString& exception) {
          return executor_.SetCallbackFunction(name, object, args, retval, exception);
        });
    auto context = frame->GetV8Context();
    ASSERT_TRUE(context->Enter());
    context->GetGlobal()->SetValue("setStatusChangedCallback",
                                   CefV8Value::CreateFunction("setStatusChangedCallback", handler),
                                   V8_PROPERTY_ATTRIBUTE_NONE);
    context->Exit();
    Run(frame, "globalThis.calls = [];");
  }

  cef_testing::ScriptResult Run(const CefRefPtr<TestFrame>& frame, const std::string& code) {
    return renderer_.Run(frame, code);
  }

  void Fire(CefRefPtr<CefListValue> arguments) {
    executor_.ExecuteCallbacksWithArgumentsForFunctionName("setStatusChangedCallback", std::move(arguments));
  }

  TestRenderer renderer_;
  quolt::V8CallbackExecutor executor_;
  CefRefPtr<cef_testing::TestBrowser> browser_;
  CefRefPtr<TestFrame> main_, child_;
};

TEST_F(CallbackRegistry, RegistrationsAccumulateAndNullRemovesThemAll) {
  Run(main_, "function f(...a) { calls.push(a); } setStatusChangedCallback(f); setStatusChangedCallback(f);");
  Run(child_, "setStatusChangedCallback(function(...a) { calls.push(['child', this.tag, ...a]); }.bind({tag: 't'}));");
  auto arguments = CefListValue::Create();
  arguments->SetString(0, "a");
  arguments->SetInt(1, 1);
  Fire(arguments);
  EXPECT_EQ(renderer_.Json(main_, "calls"), R"([["a",1],["a",1]])");
  EXPECT_EQ(renderer_.Json(child_, "calls"), R"([["child","t","a",1]])");
  Fire(nullptr);
  EXPECT_EQ(renderer_.Json(main_, "calls[2]"), "[]");

  Run(child_, "setStatusChangedCallback(null)");  // removes every context's callbacks of that name
  EXPECT_TRUE(executor_.callbacks().empty());
  Fire(arguments);
  EXPECT_EQ(renderer_.Json(main_, "calls.length"), "4");
}

TEST_F(CallbackRegistry, ReceiverIsTheSettersThis) {
  Run(main_,
      "const holder = {name: 'holder', set: setStatusChangedCallback};"
      "holder.set(function() { calls.push(this.name); });");
  Fire(nullptr);
  EXPECT_EQ(renderer_.Json(main_, "calls"), R"(["holder"])");
}

TEST_F(CallbackRegistry, MisuseThrowsAndChangesNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"setStatusChangedCallback()", "Missing argument. Pass a value."},
      {"setStatusChangedCallback(5)", "Invalid argument. Pass a function or null."},
      {"setStatusChangedCallback(undefined)", "Invalid argument. Pass a function or null."},
      {"setStatusChangedCallback({})", "Invalid argument. Pass a function or null."},
  };
  for (const auto& [call, message] : cases) {
    EXPECT_EQ(
        renderer_.Json(main_, "(() => { try { " + call + "; return 'no throw'; } catch (e) { return e.message; } })()"),
        "\"" + message + "\"");
  }
  EXPECT_TRUE(executor_.callbacks().empty());
  EXPECT_EQ(renderer_.Json(main_, "setStatusChangedCallback(() => 1, 'ignored')"), "undefined");
  EXPECT_EQ(executor_.callbacks().size(), 1u);
}

TEST_F(CallbackRegistry, ReleasingAContextForgetsOnlyItsCallbacks) {
  Run(main_, "setStatusChangedCallback(() => calls.push('main'))");
  Run(child_, "setStatusChangedCallback(() => calls.push('child'))");
  auto childContext = child_->GetV8Context();
  executor_.RemoveCallbacksForContext(nullptr);
  EXPECT_EQ(executor_.callbacks().size(), 2u);
  executor_.RemoveCallbacksForContext(childContext);
  ASSERT_EQ(executor_.callbacks().size(), 1u);
  EXPECT_TRUE(executor_.callbacks()[0].context->IsSame(main_->GetV8Context()));
}

TEST_F(CallbackRegistry, ReleasedContextIsSkippedSilently) {
  Run(child_, "setStatusChangedCallback(() => calls.push('child'))");
  Run(main_, "setStatusChangedCallback(() => calls.push('main'))");
  renderer_.Navigate(child_);  // the old document's context is gone, its record is still there
  LogCapture log;
  Fire(nullptr);
  EXPECT_EQ(renderer_.Json(main_, "calls"), R"(["main"])");
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(CallbackRegistry, AThrowingCallbackIsLoggedAndTheNextStillRuns) {
  Run(main_,
      "setStatusChangedCallback(v => { throw new Error('bad ' + v); });"
      "setStatusChangedCallback(v => calls.push(v));");
  LogCapture log;
  auto arguments = CefListValue::Create();
  arguments->SetString(0, "x");
  Fire(arguments);
  EXPECT_EQ(renderer_.Json(main_, "calls"), R"(["x"])");
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_THAT(log.entries()[0].message, ::testing::StartsWith("Exception: Uncaught Error: bad x\n  Script: "));
}

TEST_F(CallbackRegistry, ChangesDuringARoundApplyToTheNextRound) {
  Run(main_,
      "setStatusChangedCallback(() => { calls.push('first'); setStatusChangedCallback(() => calls.push('late')); });"
      "setStatusChangedCallback(() => { calls.push('second'); });");
  Fire(nullptr);
  EXPECT_EQ(renderer_.Json(main_, "calls"), R"(["first","second"])");
  Run(main_, "calls = []; setStatusChangedCallback(() => { calls.push('nuller'); setStatusChangedCallback(null); });");
  Fire(nullptr);  // removed during the round, yet every copy still runs once
  EXPECT_EQ(renderer_.Json(main_, "calls"), R"(["first","second","late","nuller"])");
  EXPECT_TRUE(executor_.callbacks().empty());
}

TEST(JavaScriptCallback, ExecuteWithoutAUsableContextCallsNothing) {
  quolt::JavaScriptCallback callback{"id", nullptr, nullptr, nullptr, {}};
  EXPECT_EQ(callback.Execute(), nullptr);
  std::vector<quolt::JavaScriptCallback> list{callback, {"other", nullptr, nullptr, nullptr, {}}, callback};
  EXPECT_EQ(quolt::JavaScriptCallbacksForFunctionName("id", list).size(), 2u);
  quolt::RemoveJavaScriptCallbacksForFunctionIdentifier("id", list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].identifier, "other");
}

}  // namespace
