#include "Platform/cef/CefV8Embedder.h"
#include "Platform/cef/testing/V8TestSupport.h"

namespace {

using cef_test_support::LambdaHandler;
using cef_testing::TestRenderer;

TEST(V8Context, EnterAndExitNestAndTrackTheCurrentContext) {
  TestRenderer renderer;
  auto browser = renderer.CreateBrowser();
  auto main = browser->mainFrame();
  auto child = renderer.AddFrame(browser, "child");
  auto a = main->GetV8Context();
  auto b = child->GetV8Context();
  EXPECT_EQ(CefV8Context::GetCurrentContext(), nullptr);
  ASSERT_TRUE(a->Enter());
  ASSERT_TRUE(b->Enter());
  EXPECT_TRUE(CefV8Context::GetCurrentContext()->IsSame(b));
  EXPECT_TRUE(CefV8Context::GetEnteredContext()->IsSame(b));
  EXPECT_FALSE(a->Exit());  // not the innermost
  EXPECT_TRUE(b->Exit());
  EXPECT_TRUE(CefV8Context::GetCurrentContext()->IsSame(a));
  EXPECT_FALSE(CefV8Context::GetCurrentContext()->IsSame(b));
  EXPECT_TRUE(a->Exit());
  EXPECT_FALSE(CefV8Context::InContext());
  EXPECT_TRUE(a->GetFrame()->IsMain());
  EXPECT_FALSE(b->GetFrame()->IsMain());
  EXPECT_EQ(b->GetBrowser()->GetIdentifier(), browser->GetIdentifier());
}

TEST(V8Context, NativeCallRunsInTheFunctionsOwnContext) {
  TestRenderer renderer;
  auto browser = renderer.CreateBrowser();
  auto main = browser->mainFrame();
  auto child = renderer.AddFrame(browser, "child");
  CefRefPtr<CefFrame> seenFrame;
  auto mainContext = main->GetV8Context();
  ASSERT_TRUE(mainContext->Enter());
  auto report = CefV8Value::CreateFunction(
      "report", new LambdaHandler([&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
                                      CefRefPtr<CefV8Value>& retval, CefString&) {
        seenFrame = CefV8Context::GetCurrentContext()->GetFrame();
        retval = args.empty() ? nullptr : args[0];
        return true;
      }));
  mainContext->GetGlobal()->SetValue("report", report, V8_PROPERTY_ATTRIBUTE_NONE);
  mainContext->Exit();
  // One compartment: the child page calls the main page's function and passes objects directly.
  EXPECT_EQ(renderer.Json(child, "typeof report"), "\"undefined\"");
  auto childContext = child->GetV8Context();
  ASSERT_TRUE(childContext->Enter());
  childContext->GetGlobal()->SetValue("mainReport", report, V8_PROPERTY_ATTRIBUTE_NONE);
  childContext->Exit();
  EXPECT_EQ(renderer.Json(child, "(() => { const o = {k: [1]}; return mainReport(o) === o; })()"), "true");
  EXPECT_EQ(seenFrame.get(), main.get());
}

TEST(V8Context, ReleaseInvalidatesTheContextAndItsValues) {
  TestRenderer renderer;
  auto browser = renderer.CreateBrowser();
  auto frame = browser->mainFrame();
  auto context = frame->GetV8Context();
  ASSERT_TRUE(context->Enter());
  auto object = CefV8Value::CreateObject(nullptr, nullptr);
  auto number = CefV8Value::CreateInt(3);
  context->Exit();
  auto fresh = renderer.Navigate(frame);
  EXPECT_FALSE(context->IsValid());
  EXPECT_FALSE(context->Enter());
  EXPECT_EQ(context->GetFrame(), nullptr);
  EXPECT_EQ(context->GetGlobal(), nullptr);
  EXPECT_FALSE(object->IsValid());
  EXPECT_FALSE(object->IsObject());
  EXPECT_FALSE(number->IsInt());
  EXPECT_TRUE(fresh->IsValid());
  EXPECT_FALSE(fresh->IsSame(context));
  renderer.CollectGarbage();
}

TEST(V8Context, EvalReportsScriptErrors) {
  TestRenderer renderer;
  auto frame = renderer.CreateBrowser()->mainFrame();
  auto syntax = renderer.Run(frame, "let x = ;", "https://app.test/broken.js");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.exception->GetMessage().ToString(), "Uncaught SyntaxError: expected expression, got ';'");
  EXPECT_EQ(syntax.exception->GetLineNumber(), 1);
  EXPECT_EQ(syntax.exception->GetSourceLine().ToString(), "let x = ;");
  EXPECT_EQ(renderer.Run(frame, "throw 5").error(), "Uncaught 5");
  EXPECT_EQ(renderer.Json(frame, "(() => { function f() { f(); } try { f(); } catch (e) { return 'deep'; } })()"),
            "\"deep\"");
}

class RecordingHandler final : public CefRenderProcessHandler {
 public:
  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context>) override {
    events.push_back("created " + std::to_string(frame->GetIdentifier()));
  }
  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override {
    events.push_back("released " + std::to_string(frame->GetIdentifier()) + (context->IsValid() ? " valid" : ""));
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    // Answers through the same frame, as a page interface would.
    auto reply = CefProcessMessage::Create(message->GetName().ToString() + ".Reply");
    reply->GetArgumentList()->SetBool(0, source == PID_BROWSER);
    frame->SendProcessMessage(PID_BROWSER, reply);
    return true;
  }
  std::vector<std::string> events;
  IMPLEMENT_REFCOUNTING(RecordingHandler);
};

TEST(TestRenderer, NotifiesTheHandlerAndRecordsOutgoingMessages) {
  CefRefPtr<RecordingHandler> handler = new RecordingHandler();
  {
    TestRenderer renderer(handler);
    auto browser = renderer.CreateBrowser();
    auto frame = browser->mainFrame();
    std::vector<std::string> observed;
    frame->SetSendObserver(
        [&](CefProcessId, CefRefPtr<CefProcessMessage> message) { observed.push_back(message->GetName().ToString()); });
    EXPECT_TRUE(renderer.Deliver(frame, CefProcessMessage::Create("Ping")));
    ASSERT_EQ(frame->sent().size(), 1u);
    EXPECT_EQ(frame->sent()[0].target, PID_BROWSER);
    EXPECT_TRUE(frame->sent()[0].message->GetArgumentList()->GetBool(0));
    EXPECT_EQ(observed, (std::vector<std::string>{"Ping.Reply"}));
    EXPECT_EQ(frame->TakeSent().size(), 1u);
    EXPECT_TRUE(frame->sent().empty());
    renderer.DestroyBrowser(browser);
    EXPECT_FALSE(frame->IsValid());
    EXPECT_FALSE(browser->IsValid());
    frame->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("Late"));
    EXPECT_TRUE(frame->sent().empty());
  }
  EXPECT_EQ(handler->events, (std::vector<std::string>{"created 1", "released 1 valid"}));
}

}  // namespace
