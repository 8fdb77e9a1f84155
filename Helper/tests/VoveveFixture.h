// A renderer with window.vUrirev installed by the test dispatcher: a browser with initial state and
// its main frame, with helpers to run page script, deliver browser messages and read what the
// frames sent. Threading: the test thread only.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "Helper/tests/VoveveTestRenderer.h"
#include "Platform/cef/testing/TestRenderer.h"

namespace voveve_testing {

class VoveveFixture : public ::testing::Test {
 protected:
  using FramePtr = CefRefPtr<cef_testing::TestFrame>;

  // A renderer whose first browser brings `initialState` (JSON).
  void Start(const std::string& initialState, RendererApp::MakeProjections makeProjections = {}) {
    app_ = new RendererApp(std::move(makeProjections));
    renderer_.emplace(app_);
    browser_ = renderer_->CreateBrowser(Dictionary(initialState));
    main_ = browser_->mainFrame();
  }
  void TearDown() override {
    renderer_.reset();
    app_ = nullptr;
  }

  quolt::VoveveCapabilities& capabilities() { return *app_->capabilities(); }
  FramePtr AddFrame(const std::string& name) { return renderer_->AddFrame(browser_, name); }

  cef_testing::ScriptResult Run(const FramePtr& frame, const std::string& code) {
    auto result = renderer_->Run(frame, code);
    EXPECT_TRUE(result.ok()) << code << ": " << result.error();
    return result;
  }
  // The exception text a page statement throws, empty when it does not throw.
  std::string Throws(const FramePtr& frame, const std::string& code) { return renderer_->Run(frame, code).error(); }
  std::string Js(const FramePtr& frame, const std::string& expression) { return renderer_->Json(frame, expression); }

  bool Deliver(const FramePtr& frame, const std::string& name, const std::string& argumentJson = "") {
    return renderer_->Deliver(frame, Message(name, argumentJson));
  }
  // What the frame sent since the last call: "Name [arguments]" joined by "; ".
  static std::string Sent(const FramePtr& frame) {
    std::string sent;
    for (const auto& message : frame->TakeSent()) {
      if (!sent.empty())
        sent += "; ";
      sent += message.message->GetName().ToString() + " " + Json(message.message->GetArgumentList());
    }
    return sent;
  }

  CefRefPtr<RendererApp> app_;
  std::optional<cef_testing::TestRenderer> renderer_;
  CefRefPtr<cef_testing::TestBrowser> browser_;
  FramePtr main_;
};

}  // namespace voveve_testing
