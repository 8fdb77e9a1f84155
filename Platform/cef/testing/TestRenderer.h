// A renderer process for tests: makes browsers and frames, gives each frame a script context (and
// tells the render-process handler, as the renderer does), runs page JavaScript, delivers incoming
// process messages and releases everything at the end. Outgoing messages are read from the frames.
// Threading: one test thread; the script engine stays bound to the first thread that used it.
#pragma once

#include <string>
#include <vector>

#include "Platform/cef/CefRenderProcessHandler.h"
#include "Platform/cef/testing/TestBrowser.h"

namespace cef_testing {

struct ScriptResult {
  CefRefPtr<CefV8Value> value;
  CefRefPtr<CefV8Exception> exception;
  [[nodiscard]] bool ok() const { return exception == nullptr; }
  [[nodiscard]] std::string error() const { return exception ? exception->GetMessage().ToString() : ""; }
};

class TestRenderer {
 public:
  explicit TestRenderer(CefRefPtr<CefRenderProcessHandler> handler = nullptr);
  ~TestRenderer();
  TestRenderer(const TestRenderer&) = delete;
  TestRenderer& operator=(const TestRenderer&) = delete;

  // A browser with its main frame and the frame's context.
  CefRefPtr<TestBrowser> CreateBrowser(CefRefPtr<CefDictionaryValue> extraInfo = nullptr);
  // A child frame of the browser's main frame, with its own context.
  CefRefPtr<TestFrame> AddFrame(const CefRefPtr<TestBrowser>& browser, const CefString& name);
  // A new document in the frame: the old context is released and a new one made.
  CefRefPtr<CefV8Context> Navigate(const CefRefPtr<TestFrame>& frame);
  void ReleaseContext(const CefRefPtr<TestFrame>& frame);
  // Releases the contexts of the browser's frames, detaches them and tells the handler.
  void DestroyBrowser(const CefRefPtr<TestBrowser>& browser);

  // Runs page script in the frame's current context.
  ScriptResult Run(const CefRefPtr<TestFrame>& frame,
                   const std::string& code,
                   const std::string& url = "https://app.test/page.js");
  // JSON.stringify of an expression evaluated in the frame; "<exception: ...>" when it throws.
  std::string Json(const CefRefPtr<TestFrame>& frame, const std::string& expression);
  // A message from the browser process to the frame, offered to the handler.
  bool Deliver(const CefRefPtr<TestFrame>& frame, CefRefPtr<CefProcessMessage> message);

  void CollectGarbage();

 private:
  CefRefPtr<CefRenderProcessHandler> handler_;
  std::vector<CefRefPtr<TestBrowser>> browsers_;
  int nextBrowserId_ = 1;
  std::int64_t nextFrameId_ = 1;
};

}  // namespace cef_testing
