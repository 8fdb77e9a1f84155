// A browser and its frames as a test renderer makes them: identifiers, main-frame flag, validity,
// the frame's current script context, and a recorded send path for outgoing process messages.
// Threading: renderer (test) thread only.
#pragma once

#include <functional>
#include <vector>

#include "Platform/cef/CefV8.h"

namespace cef_testing {

class TestBrowser;

class TestFrame final : public CefFrame {
 public:
  using SendObserver = std::function<void(CefProcessId, CefRefPtr<CefProcessMessage>)>;
  struct SentMessage {
    CefProcessId target;
    CefRefPtr<CefProcessMessage> message;
  };

  TestFrame(TestBrowser* browser, std::int64_t identifier, CefString name, bool isMain, CefRefPtr<CefFrame> parent);

  bool IsValid() override { return valid_; }
  bool IsMain() override { return isMain_; }
  std::int64_t GetIdentifier() override { return identifier_; }
  CefString GetName() override { return name_; }
  CefString GetURL() override { return url_; }
  CefRefPtr<CefFrame> GetParent() override { return parent_; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefV8Context> GetV8Context() override { return context_; }
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
  // Records a copy of the message (and hands it to the observer) while the frame is valid; true then.
  bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

  const std::vector<SentMessage>& sent() const { return sent_; }
  std::vector<SentMessage> TakeSent() { return std::exchange(sent_, {}); }
  void SetSendObserver(SendObserver observer) { observer_ = std::move(observer); }
  void SetURL(const CefString& url) { url_ = url; }

  // Used by the renderer.
  void SetContext(CefRefPtr<CefV8Context> context) { context_ = std::move(context); }
  void Detach();

 private:
  TestBrowser* browser_;
  std::int64_t identifier_;
  CefString name_;
  CefString url_ = "https://app.test/index.html";
  bool isMain_;
  bool valid_ = true;
  CefRefPtr<CefFrame> parent_;
  CefRefPtr<CefV8Context> context_;
  std::vector<SentMessage> sent_;
  SendObserver observer_;
  IMPLEMENT_REFCOUNTING(TestFrame);
};

class TestBrowser final : public CefBrowser {
 public:
  explicit TestBrowser(int identifier) : identifier_(identifier) {}

  bool IsValid() override { return valid_; }
  int GetIdentifier() override { return identifier_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFrame(std::int64_t identifier) override;
  std::size_t GetFrameCount() override { return frames_.size(); }

  const std::vector<CefRefPtr<TestFrame>>& frames() const { return frames_; }
  CefRefPtr<TestFrame> mainFrame() const { return frames_.empty() ? nullptr : frames_.front(); }

  // Used by the renderer.
  void AddFrame(CefRefPtr<TestFrame> frame) { frames_.push_back(std::move(frame)); }
  void Invalidate() { valid_ = false; }
  void ClearFrames() { frames_.clear(); }

 private:
  int identifier_;
  bool valid_ = true;
  std::vector<CefRefPtr<TestFrame>> frames_;
  IMPLEMENT_REFCOUNTING(TestBrowser);
};

}  // namespace cef_testing
