// Test support for the page window functions: the helper's renderer application made with the
// helper's window-function groups, in a test renderer; the fixture keeps the groups to look into,
// runs page script and reads what the frames sent.
// Threading: the test thread only.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Helper/renderer/client_app_renderer.h"
#include "Helper/renderer/functions/child_window_handler.h"
#include "Helper/renderer/functions/screen_share_handler.h"
#include "Helper/renderer/functions/window_properties_handler.h"
#include "Helper/tests/VoveveTestRenderer.h"
#include "Platform/cef/testing/TestRenderer.h"

namespace functions_testing {

class FunctionsFixture : public ::testing::Test {
 protected:
  using FramePtr = CefRefPtr<cef_testing::TestFrame>;
  using BrowserPtr = CefRefPtr<cef_testing::TestBrowser>;

  // A renderer whose first browser brings `initialState` (JSON; empty for none), completed with the
  // state the vUrirev projections look for.
  void Start(const std::string& initialState = R"({"windowProperties": {}})") {
    quolt::WindowFunctionGroups groups = quolt::MakeWindowFunctionGroups();
    screenShare_ = static_cast<quolt::ScreenShareHandler*>(groups.screenShare.get());
    childWindows_ = static_cast<quolt::ChildWindowHandler*>(groups.childWindows.get());
    app_ = new client::ClientAppRenderer(std::move(groups));
    renderer_.emplace(app_);
    nlohmann::json state = nlohmann::json::parse(initialState.empty() ? "{}" : initialState);
    state.emplace("WindowOverlay.Key.State", nlohmann::json::object());
    state.emplace("EventProxy.Dictionary", nlohmann::json::object());
    browser_ = NewBrowser(initialState.empty() ? "" : state.dump());
    main_ = browser_->mainFrame();
  }
  BrowserPtr NewBrowser(const std::string& initialState = "{}") {
    return renderer_->CreateBrowser(initialState.empty() ? nullptr : voveve_testing::Dictionary(initialState));
  }
  void TearDown() override {
    renderer_.reset();
    screenShare_ = nullptr;
    childWindows_ = nullptr;
    app_ = nullptr;
  }
  // The window-properties handler, once the first browser with initial state made it.
  quolt::WindowPropertiesHandler& windowProperties() {
    return *static_cast<quolt::WindowPropertiesHandler*>(app_->windowProperties().get());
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

  CefRefPtr<client::ClientAppRenderer> app_;
  CefRefPtr<quolt::ScreenShareHandler> screenShare_;
  CefRefPtr<quolt::ChildWindowHandler> childWindows_;
  std::optional<cef_testing::TestRenderer> renderer_;
  BrowserPtr browser_;
  FramePtr main_;
};

}  // namespace functions_testing
