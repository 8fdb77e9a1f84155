// CefBrowser and CefFrame: the renderer's view of one browser window and of its frames. The renderer
// (or a test harness) implements them; page-interface code only calls them.
// Threading: renderer thread only.
#pragma once

#include <cstdint>

#include "Platform/cef/CefProcessMessage.h"

class CefFrame;
class CefV8Context;

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual CefRefPtr<CefFrame> GetFrame(std::int64_t identifier) = 0;
  virtual std::size_t GetFrameCount() = 0;
};

class CefFrame : public virtual CefBaseRefCounted {
 public:
  // False once the frame has been detached or its browser destroyed.
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  virtual std::int64_t GetIdentifier() = 0;
  virtual CefString GetName() = 0;
  virtual CefString GetURL() = 0;
  virtual CefRefPtr<CefFrame> GetParent() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // The frame's current script context; null while it has none.
  virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
  // Runs a script in the frame's current context; an exception stays the page's affair.
  virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
  // True when the message left for the target process; false when it could not (the frame is gone,
  // the message does not fit the channel, or the browser does not take it in time), which the
  // sender logs.
  virtual bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) = 0;
};
