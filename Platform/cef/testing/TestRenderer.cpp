#include "Platform/cef/testing/TestRenderer.h"

#include <algorithm>

#include "Platform/cef/CefV8Embedder.h"

namespace cef_testing {

TestRenderer::TestRenderer(CefRefPtr<CefRenderProcessHandler> handler) : handler_(std::move(handler)) {
  if (handler_)
    handler_->OnWebKitInitialized();
}

TestRenderer::~TestRenderer() {
  while (!browsers_.empty())
    DestroyBrowser(browsers_.back());
  handler_ = nullptr;
  cef_embedder::CollectGarbage();
}

CefRefPtr<TestBrowser> TestRenderer::CreateBrowser(CefRefPtr<CefDictionaryValue> extraInfo) {
  CefRefPtr<TestBrowser> browser = new TestBrowser(nextBrowserId_++);
  browser->AddFrame(new TestFrame(browser.get(), nextFrameId_++, "", true, nullptr));
  browsers_.push_back(browser);
  if (handler_)
    handler_->OnBrowserCreated(browser, extraInfo);
  Navigate(browser->mainFrame());
  return browser;
}

CefRefPtr<TestFrame> TestRenderer::AddFrame(const CefRefPtr<TestBrowser>& browser, const CefString& name) {
  CefRefPtr<TestFrame> frame = new TestFrame(browser.get(), nextFrameId_++, name, false, browser->mainFrame());
  browser->AddFrame(frame);
  Navigate(frame);
  return frame;
}

CefRefPtr<CefV8Context> TestRenderer::Navigate(const CefRefPtr<TestFrame>& frame) {
  ReleaseContext(frame);
  CefRefPtr<CefV8Context> context = cef_embedder::CreateV8Context(frame->GetBrowser(), frame);
  frame->SetContext(context);
  if (handler_ && context)
    handler_->OnContextCreated(frame->GetBrowser(), frame, context);
  return context;
}

void TestRenderer::ReleaseContext(const CefRefPtr<TestFrame>& frame) {
  CefRefPtr<CefV8Context> context = frame->GetV8Context();
  if (!context)
    return;
  if (handler_)
    handler_->OnContextReleased(frame->GetBrowser(), frame, context);
  frame->SetContext(nullptr);
  cef_embedder::ReleaseV8Context(context);
}

void TestRenderer::DestroyBrowser(const CefRefPtr<TestBrowser>& browser) {
  CefRefPtr<TestBrowser> keep = browser;
  for (auto it = keep->frames().rbegin(); it != keep->frames().rend(); ++it)
    ReleaseContext(*it);
  if (handler_)
    handler_->OnBrowserDestroyed(keep);
  for (const auto& frame : keep->frames())
    frame->Detach();
  keep->Invalidate();
  keep->ClearFrames();
  std::erase(browsers_, keep);
}

ScriptResult TestRenderer::Run(const CefRefPtr<TestFrame>& frame, const std::string& code, const std::string& url) {
  ScriptResult result;
  CefRefPtr<CefV8Context> context = frame->GetV8Context();
  if (!context)
    return result;
  context->Eval(code, url, 1, result.value, result.exception);
  return result;
}

std::string TestRenderer::Json(const CefRefPtr<TestFrame>& frame, const std::string& expression) {
  ScriptResult result = Run(frame, "JSON.stringify(" + expression + ")");
  if (!result.ok())
    return "<exception: " + result.error() + ">";
  if (!result.value || !result.value->IsString())
    return "undefined";
  return result.value->GetStringValue().ToString();
}

bool TestRenderer::Deliver(const CefRefPtr<TestFrame>& frame, CefRefPtr<CefProcessMessage> message) {
  if (!handler_ || !frame->IsValid())
    return false;
  return handler_->OnProcessMessageReceived(frame->GetBrowser(), frame, PID_BROWSER, std::move(message));
}

void TestRenderer::CollectGarbage() {
  cef_embedder::CollectGarbage();
}

}  // namespace cef_testing
