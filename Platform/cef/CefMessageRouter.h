// The renderer side of the query channel between pages and the browser process. In every context
// it is told about it installs two window functions: the query function (default "cefQuery"),
// called with one object {request: string, onSuccess?: function, onFailure?: function,
// persistent?: bool} and answering a query identifier, and the cancel function (default
// "cefQueryCancel"), called with that identifier. A query leaves as the process message named after
// the query function with the suffix "Msg" ([0 int context id, 1 int query id, 2 string request,
// 3 bool persistent]); a cancel as the one with "CancelMsg" ([0 context id, 1 query id], query id
// -1 for every query of a released context). Answers come back under the query message name:
// [0 context id, 1 query id, 2 bool success, 3 string response] or, for a failure,
// [0, 1, 2 false, 3 int error code, 4 string error message]; a persistent query stays until it
// fails or is cancelled, others end with their answer. A query the frame could not send is not kept: its
// onFailure runs at once with code -1 and "The query could not be sent to the browser".
// Threading: renderer main thread only. Lifetime: counted; held by its owner (the render delegate);
// the page functions refer back to it without a count and do nothing once it is gone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Platform/cef/CefV8.h"

struct CefMessageRouterConfig {
  CefString js_query_function = "cefQuery";
  CefString js_cancel_function = "cefQueryCancel";
  std::size_t message_size_threshold = 16384;
};

class CefMessageRouterRendererSide final : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);
  ~CefMessageRouterRendererSide() override;

  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context);
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context);
  // True for an answer of this router's protocol (whether or not its query is still pending).
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message);

  std::size_t PendingQueryCount() const { return queries_.size(); }
  std::string QueryMessageName() const { return queryMessage_; }
  std::string CancelMessageName() const { return cancelMessage_; }

  class Functions;

 private:
  explicit CefMessageRouterRendererSide(const CefMessageRouterConfig& config);
  struct Query {
    CefRefPtr<CefV8Context> context;
    CefRefPtr<CefV8Value> onSuccess;
    CefRefPtr<CefV8Value> onFailure;
    bool persistent = false;
  };
  bool StartQuery(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool CancelQuery(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception);
  int ContextIdFor(const CefRefPtr<CefV8Context>& context) const;

  CefMessageRouterConfig config_;
  std::string queryMessage_;
  std::string cancelMessage_;
  CefRefPtr<Functions> functions_;
  std::map<int, CefRefPtr<CefV8Context>> contexts_;  // context id -> context
  std::map<std::pair<int, int>, Query> queries_;     // (context id, query id) -> query
  int nextContextId_ = 0;
  int nextQueryId_ = 0;
  IMPLEMENT_REFCOUNTING(CefMessageRouterRendererSide);
};
