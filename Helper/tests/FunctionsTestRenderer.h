// Test support for the page window functions: a renderer application that installs the screen-
// share, mini-remote, window-property, bridge and child-window functions into every context in the
// renderer's order, drops what a released context kept, and offers browser messages first to the
// window-properties handler and then to the answers of child windows and screen share. A fixture
// around it runs page script and reads what the frames sent.
// Threading: the test thread only.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Helper/renderer/functions/child_window_handler.h"
#include "Helper/renderer/functions/js_callback_handler.h"
#include "Helper/renderer/functions/mini_remote_handler.h"
#include "Helper/renderer/functions/screen_share_handler.h"
#include "Helper/renderer/functions/window_properties_handler.h"
#include "Helper/tests/VoveveTestRenderer.h"
#include "Platform/cef/CefRenderProcessHandler.h"
#include "Platform/cef/testing/TestRenderer.h"

namespace functions_testing {

class FunctionsApp final : public CefRenderProcessHandler {
 public:
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extraInfo) override {
    if (extraInfo && !windowProperties)
      windowProperties = new quolt::WindowPropertiesHandler(extraInfo);
    if (windowProperties)
      windowProperties->IncrementBrowserRefCount(browser->GetIdentifier());
  }
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override {
    if (windowProperties)
      windowProperties->DecrementBrowserRefCount(browser->GetIdentifier());
  }
  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> context) override {
    if (!context->Enter())
      return;
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    screenShare->InstallOn(global);
    miniRemote->InstallOn(global);
    if (windowProperties)
      windowProperties->AttachToValueFromDictionary(global, context);
    bridge->InstallOn(global);
    childWindows->InstallOn(global);
    bridge->InstallBroadcastModeOn(global);
    context->Exit();
  }
  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> context) override {
    if (windowProperties)
      windowProperties->callbackExecutor().RemoveCallbacksForContext(context);
    childWindows->CleanupForContext(context);
    screenShare->CleanupForContext(context);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    if (windowProperties && windowProperties->HandleProcessMessage(browser, frame, source, message))
      return true;
    CefRefPtr<CefV8Context> context = frame ? frame->GetV8Context() : nullptr;
    if (childWindows->HandleBrowserMessage(message, context && context->IsValid() ? context : nullptr))
      return true;
    return screenShare->HandleBrowserMessage(message);
  }

  CefRefPtr<quolt::ScreenShareHandler> screenShare = new quolt::ScreenShareHandler;
  CefRefPtr<quolt::JSCallbackHandler> bridge = new quolt::JSCallbackHandler;
  CefRefPtr<quolt::MiniRemoteHandler> miniRemote = new quolt::MiniRemoteHandler;
  CefRefPtr<quolt::WindowPropertiesHandler> windowProperties;
  CefRefPtr<quolt::ChildWindowHandler> childWindows = new quolt::ChildWindowHandler;

 private:
  IMPLEMENT_REFCOUNTING(FunctionsApp);
};

class FunctionsFixture : public ::testing::Test {
 protected:
  using FramePtr = CefRefPtr<cef_testing::TestFrame>;
  using BrowserPtr = CefRefPtr<cef_testing::TestBrowser>;

  // A renderer whose first browser brings `initialState` (JSON; empty for none).
  void Start(const std::string& initialState = R"({"windowProperties": {}})") {
    app_ = new FunctionsApp;
    renderer_.emplace(app_);
    browser_ = NewBrowser(initialState);
    main_ = browser_->mainFrame();
  }
  BrowserPtr NewBrowser(const std::string& initialState = "{}") {
    return renderer_->CreateBrowser(initialState.empty() ? nullptr : voveve_testing::Dictionary(initialState));
  }
  void TearDown() override {
    renderer_.reset();
    app_ = nullptr;
  }

  cef_testing::ScriptResult Run(const FramePtr& frame, const std::string& code) {
    auto result = renderer_->Run(frame, code);
    EXPECT_TRUE(result.ok()) << code << ": " << result.error();
    return result;
  }
  // The exception text a page statement throws, empty when it does not throw.
  std::string Throws(const FramePtr& frame, const std::string& code) { return renderer_->Run(frame, code).error(); }
  std::string Js(const FramePtr& frame, const std::string& expression) { return renderer_->Json(frame, expression); }

  // A browser message with its arguments given as a JSON array.
  bool Deliver(const FramePtr& frame, const std::string& name, const std::string& argumentsJson = "[]") {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    const nlohmann::json arguments = nlohmann::json::parse(argumentsJson);
    for (std::size_t i = 0; i < arguments.size(); ++i)
      message->GetArgumentList()->SetValue(i, voveve_testing::ValueFromJson(arguments[i]));
    return renderer_->Deliver(frame, message);
  }
  // What the frame sent since the last call: "Name [arguments]" joined by "; ".
  static std::string Sent(const FramePtr& frame) {
    std::string sent;
    for (const auto& message : frame->TakeSent()) {
      if (!sent.empty())
        sent += "; ";
      sent += message.message->GetName().ToString() + " " + voveve_testing::Json(message.message->GetArgumentList());
    }
    return sent;
  }

  // Detaches the frame from its browser while its document lives on: messages sent through it
  // are dropped. Returns the frame's context, to run script in.
  CefRefPtr<CefV8Context> DetachKeepingContext(const FramePtr& frame) {
    CefRefPtr<CefV8Context> context = frame->GetV8Context();
    frame->Detach();
    frame->SetContext(context);
    return context;
  }

  CefRefPtr<FunctionsApp> app_;
  std::optional<cef_testing::TestRenderer> renderer_;
  BrowserPtr browser_;
  FramePtr main_;
};

}  // namespace functions_testing
