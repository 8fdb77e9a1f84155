#include "Platform/cef/testing/TestBrowser.h"

namespace cef_testing {

TestFrame::TestFrame(TestBrowser* browser,
                     std::int64_t identifier,
                     CefString name,
                     bool isMain,
                     CefRefPtr<CefFrame> parent)
    : browser_(browser), identifier_(identifier), name_(std::move(name)), isMain_(isMain), parent_(std::move(parent)) {}

CefRefPtr<CefBrowser> TestFrame::GetBrowser() {
  return valid_ ? browser_ : nullptr;
}

void TestFrame::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
  if (!valid_ || !context_)
    return;
  CefRefPtr<CefV8Value> result;
  CefRefPtr<CefV8Exception> exception;
  context_->Eval(code, script_url, start_line, result, exception);
}

bool TestFrame::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
  if (!valid_ || !message)
    return false;
  CefRefPtr<CefProcessMessage> copy = message->Copy();
  sent_.push_back(SentMessage{target_process, copy});
  if (observer_)
    observer_(target_process, copy);
  return true;
}

void TestFrame::Detach() {
  valid_ = false;
  context_ = nullptr;
  parent_ = nullptr;
  browser_ = nullptr;
}

CefRefPtr<CefFrame> TestBrowser::GetMainFrame() {
  return valid_ ? mainFrame() : nullptr;
}

CefRefPtr<CefFrame> TestBrowser::GetFrame(std::int64_t identifier) {
  for (const auto& frame : frames_) {
    if (frame->GetIdentifier() == identifier)
      return frame;
  }
  return nullptr;
}

}  // namespace cef_testing
