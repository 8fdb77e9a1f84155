#include "Platform/cef/CefMessageRouter.h"

#include <vector>

#include "Platform/cef/CefLogging.h"

namespace {

// The router's messages to the browser process: a query, or the cancel of queries; a message the
// frame did not send is logged once here. False when it was not sent.
bool SendToBrowser(const CefRefPtr<CefFrame>& frame, const CefRefPtr<CefProcessMessage>& message) {
  if (frame->SendProcessMessage(PID_BROWSER, message))
    return true;
  LOG(ERROR) << "Dropped process message '" << message->GetName().ToString() << "': the frame did not send it.";
  return false;
}

// The failure a query the frame did not send ends with, as the browser would report one.
constexpr int kQueryNotSentCode = -1;
constexpr char kQueryNotSentMessage[] = "The query could not be sent to the browser";

}  // namespace

// The page functions of one router; they refer back without a count (cleared when it goes).
class CefMessageRouterRendererSide::Functions final : public CefV8Handler {
 public:
  explicit Functions(CefMessageRouterRendererSide* router) : router_(router) {}
  void Detach() { router_ = nullptr; }

  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> /*object*/,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override {
    if (!router_)
      return false;
    if (name == router_->config_.js_query_function)
      return router_->StartQuery(arguments, retval, exception);
    if (name == router_->config_.js_cancel_function)
      return router_->CancelQuery(arguments, retval, exception);
    return false;
  }

 private:
  CefMessageRouterRendererSide* router_;
  IMPLEMENT_REFCOUNTING(Functions);
};

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(const CefMessageRouterConfig& config) {
  return CefRefPtr<CefMessageRouterRendererSide>(new CefMessageRouterRendererSide(config));
}

CefMessageRouterRendererSide::CefMessageRouterRendererSide(const CefMessageRouterConfig& config)
    : config_(config),
      queryMessage_(config.js_query_function.ToString() + "Msg"),
      cancelMessage_(config.js_query_function.ToString() + "CancelMsg"),
      functions_(new Functions(this)) {}

CefMessageRouterRendererSide::~CefMessageRouterRendererSide() {
  functions_->Detach();
}

void CefMessageRouterRendererSide::OnContextCreated(CefRefPtr<CefBrowser> /*browser*/,
                                                    CefRefPtr<CefFrame> /*frame*/,
                                                    CefRefPtr<CefV8Context> context) {
  if (!context || !context->IsValid() || !context->Enter())
    return;
  CefRefPtr<CefV8Value> global = context->GetGlobal();
  global->SetValue(config_.js_query_function, CefV8Value::CreateFunction(config_.js_query_function, functions_),
                   V8_PROPERTY_ATTRIBUTE_NONE);
  global->SetValue(config_.js_cancel_function, CefV8Value::CreateFunction(config_.js_cancel_function, functions_),
                   V8_PROPERTY_ATTRIBUTE_NONE);
  context->Exit();
  contexts_[++nextContextId_] = context;
}

void CefMessageRouterRendererSide::OnContextReleased(CefRefPtr<CefBrowser> /*browser*/,
                                                     CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefV8Context> context) {
  const int contextId = ContextIdFor(context);
  if (contextId == 0)
    return;
  contexts_.erase(contextId);
  bool hadQueries = false;
  for (auto it = queries_.begin(); it != queries_.end();) {
    if (it->first.first == contextId) {
      hadQueries = true;
      it = queries_.erase(it);
    } else {
      ++it;
    }
  }
  if (hadQueries && frame && frame->IsValid()) {
    CefRefPtr<CefProcessMessage> cancel = CefProcessMessage::Create(cancelMessage_);
    cancel->GetArgumentList()->SetInt(0, contextId);
    cancel->GetArgumentList()->SetInt(1, -1);
    SendToBrowser(frame, cancel);
  }
}

bool CefMessageRouterRendererSide::OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/,
                                                            CefRefPtr<CefFrame> /*frame*/,
                                                            CefProcessId source_process,
                                                            CefRefPtr<CefProcessMessage> message) {
  if (!message || source_process != PID_BROWSER || !message->GetName().Equals(queryMessage_))
    return false;
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  if (arguments->GetSize() < 4 || arguments->GetType(0) != VTYPE_INT || arguments->GetType(1) != VTYPE_INT ||
      arguments->GetType(2) != VTYPE_BOOL)
    return true;
  const auto key = std::make_pair(arguments->GetInt(0), arguments->GetInt(1));
  const auto it = queries_.find(key);
  if (it == queries_.end())
    return true;
  const Query query = it->second;
  const bool success = arguments->GetBool(2);
  if (!success || !query.persistent)
    queries_.erase(it);
  if (!query.context->IsValid() || !query.context->Enter())
    return true;
  CefV8ValueList callbackArguments;
  CefRefPtr<CefV8Value> callback;
  if (success) {
    callback = query.onSuccess;
    callbackArguments.push_back(CefV8Value::CreateString(arguments->GetString(3)));
  } else {
    callback = query.onFailure;
    callbackArguments.push_back(CefV8Value::CreateInt(arguments->GetInt(3)));
    callbackArguments.push_back(CefV8Value::CreateString(arguments->GetString(4)));
  }
  if (callback)
    callback->ExecuteFunctionWithContext(query.context, nullptr, callbackArguments);
  query.context->Exit();
  return true;
}

bool CefMessageRouterRendererSide::StartQuery(const CefV8ValueList& arguments,
                                              CefRefPtr<CefV8Value>& retval,
                                              CefString& exception) {
  if (arguments.size() != 1 || !arguments[0] || !arguments[0]->IsObject()) {
    exception = "Invalid arguments; expecting a single object";
    return true;
  }
  // The members' names, converted once.
  static const CefString kRequest("request"), kOnSuccess("onSuccess"), kOnFailure("onFailure"),
      kPersistent("persistent");
  CefRefPtr<CefV8Value> object = arguments[0];
  CefRefPtr<CefV8Value> request = object->GetValue(kRequest);
  if (!request || !request->IsString()) {
    exception = "Invalid arguments; object member 'request' is required and must have type string";
    return true;
  }
  Query query;
  for (const CefString* member : {&kOnSuccess, &kOnFailure}) {
    CefRefPtr<CefV8Value> value = object->GetValue(*member);
    if (value && !value->IsUndefined() && !value->IsFunction()) {
      exception = "Invalid arguments; object member '" + member->ToString() + "' must have type function";
      return true;
    }
    (member == &kOnSuccess ? query.onSuccess : query.onFailure) = value && value->IsFunction() ? value : nullptr;
  }
  CefRefPtr<CefV8Value> persistent = object->GetValue(kPersistent);
  if (persistent && !persistent->IsUndefined() && !persistent->IsBool()) {
    exception = "Invalid arguments; object member 'persistent' must have type boolean";
    return true;
  }
  query.persistent = persistent && persistent->IsBool() && persistent->GetBoolValue();
  query.context = CefV8Context::GetCurrentContext();
  const int contextId = ContextIdFor(query.context);
  CefRefPtr<CefFrame> frame = query.context ? query.context->GetFrame() : nullptr;
  if (contextId == 0 || !frame) {
    exception = "The query channel is not available in this context";
    return true;
  }
  const int queryId = ++nextQueryId_;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(queryMessage_);
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  list->SetInt(0, contextId);
  list->SetInt(1, queryId);
  list->SetString(2, request->GetStringValue());
  list->SetBool(3, query.persistent);
  retval = CefV8Value::CreateInt(queryId);
  if (SendToBrowser(frame, message)) {
    queries_.emplace(std::make_pair(contextId, queryId), std::move(query));
  } else if (query.onFailure) {
    // No answer will ever come: the query fails at once, before its identifier is returned.
    CefV8ValueList failure{CefV8Value::CreateInt(kQueryNotSentCode), CefV8Value::CreateString(kQueryNotSentMessage)};
    query.onFailure->ExecuteFunctionWithContext(query.context, nullptr, failure);
  }
  return true;
}

bool CefMessageRouterRendererSide::CancelQuery(const CefV8ValueList& arguments,
                                               CefRefPtr<CefV8Value>& /*retval*/,
                                               CefString& exception) {
  if (arguments.size() != 1 || !arguments[0] || !arguments[0]->IsInt()) {
    exception = "Invalid arguments; expecting a single integer";
    return true;
  }
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  const int contextId = ContextIdFor(context);
  const auto key = std::make_pair(contextId, arguments[0]->GetIntValue());
  if (contextId == 0 || queries_.erase(key) == 0)
    return true;
  if (CefRefPtr<CefFrame> frame = context->GetFrame()) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(cancelMessage_);
    message->GetArgumentList()->SetInt(0, key.first);
    message->GetArgumentList()->SetInt(1, key.second);
    SendToBrowser(frame, message);
  }
  return true;
}

int CefMessageRouterRendererSide::ContextIdFor(const CefRefPtr<CefV8Context>& context) const {
  if (!context)
    return 0;
  for (const auto& [id, known] : contexts_) {
    if (known->IsSame(context))
      return id;
  }
  return 0;
}
