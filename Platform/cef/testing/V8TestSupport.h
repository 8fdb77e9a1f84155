// Test support for the script layer: a fixture with a renderer, one browser and its main frame's
// context entered for the test's duration, and a handler that runs a function per call.
// Threading: the test thread only.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "Platform/cef/testing/TestRenderer.h"

namespace cef_test_support {

class V8Test : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = renderer_.CreateBrowser();
    frame_ = browser_->mainFrame();
    context_ = frame_->GetV8Context();
    ASSERT_TRUE(context_->Enter());
  }
  void TearDown() override { context_->Exit(); }

  CefRefPtr<CefV8Value> Eval(const std::string& code) {
    auto result = renderer_.Run(frame_, code);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.value;
  }
  std::string Json(const std::string& expression) { return renderer_.Json(frame_, expression); }

  cef_testing::TestRenderer renderer_;
  CefRefPtr<cef_testing::TestBrowser> browser_;
  CefRefPtr<cef_testing::TestFrame> frame_;
  CefRefPtr<CefV8Context> context_;
};

// A handler that runs a function for each call.
class LambdaHandler final : public CefV8Handler {
 public:
  using Body = std::function<
      bool(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&, CefRefPtr<CefV8Value>&, CefString&)>;
  explicit LambdaHandler(Body body) : body_(std::move(body)) {}
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    return body_(name, object, arguments, retval, exception);
  }

 private:
  Body body_;
  IMPLEMENT_REFCOUNTING(LambdaHandler);
};

}  // namespace cef_test_support
