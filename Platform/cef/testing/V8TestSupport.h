// Test support for the script layer: a fixture with a renderer, one browser and its main frame's
// context entered for the test's duration, and handlers that run a function per call (through the counted
// interface and through the direct one).
// Threading: the test thread only.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "Platform/cef/CefV8Call.h"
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

// A direct handler that runs a function for each call.
class LambdaDirectHandler final : public CefV8DirectHandler {
 public:
  using Body = std::function<bool(CefV8Call&)>;
  explicit LambdaDirectHandler(Body body) : body_(std::move(body)) {}
  bool Call(CefV8Call& call) override { return body_(call); }

 private:
  Body body_;
  IMPLEMENT_REFCOUNTING(LambdaDirectHandler);
};

}  // namespace cef_test_support
