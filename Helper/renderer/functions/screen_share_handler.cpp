#include "Helper/renderer/functions/screen_share_handler.h"

#include <algorithm>
#include <limits>
#include <string>

#include "Helper/common/v8_utility.h"
#include "Helper/renderer/functions/log_text.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

constexpr const char* kGetMedia = "getScreenshareMedia";
constexpr const char* kEnumerateMedia = "enumerateScreenshareMedia";
constexpr const char* kMediaSelected = "screenshareMediaSelected";
constexpr const char* kSourceKeys[] = {"id", "preview", "title", "type", "processName"};

// The failure callback's one argument: the error text at index 3, else "Unknown error".
CefV8ValueList FailureArguments(const CefRefPtr<CefListValue>& arguments) {
  return {CefV8Value::CreateString(arguments->GetSize() >= 4 ? arguments->GetString(3) : CefString("Unknown error"))};
}

CefRefPtr<CefV8Value> SourceObject(const CefRefPtr<CefDictionaryValue>& item) {
  CefRefPtr<CefV8Value> source = CefV8Value::CreateObject(nullptr, nullptr);
  if (!source)
    return nullptr;
  for (const char* key : kSourceKeys) {
    source->SetValue(key, CefV8Value::CreateString(item ? item->GetString(key) : CefString()),
                     V8_PROPERTY_ATTRIBUTE_NONE);
  }
  return source;
}

}  // namespace

void ScreenShareHandler::InstallOn(CefRefPtr<CefV8Value> global) {
  for (const char* name : kFunctionNames)
    AddFunctionToObject(global, name, this);
}

bool ScreenShareHandler::Execute(const CefString& name,
                                 CefRefPtr<CefV8Value> /*object*/,
                                 const CefV8ValueList& arguments,
                                 CefRefPtr<CefV8Value>& /*retval*/,
                                 CefString& exception) {
  const std::string function = name.ToString();
  if (function == kMediaSelected) {
    const auto index = GetIntArgumentAtIndex(arguments, 0);
    const auto first = GetStringArgumentAtIndex(arguments, 1);
    const auto second = GetStringArgumentAtIndex(arguments, 2);
    const auto third = GetStringArgumentAtIndex(arguments, 3);
    if (!index || !first || !second || !third) {
      LOG(ERROR) << "Dropped process message 'screenshareMediaSelected': expected (int, string, string, string).";
      return true;
    }
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kMediaSelected);
    CefRefPtr<CefListValue> list = message->GetArgumentList();
    list->SetInt(0, *index);
    list->SetString(1, *first);
    list->SetString(2, *second);
    list->SetString(3, *third);
    list->SetString(4, GetStringArgumentAtIndexOr(arguments, 4, ""));
    list->SetBool(5, GetBoolArgumentAtIndexOr(arguments, 5, true));
    SendProcessMessageToCurrentV8ContextBrowser(message);
    return true;
  }
  if (function != kGetMedia && function != kEnumerateMedia)
    return false;

  CefRefPtr<CefV8Value> success = GetFunctionArgumentAtIndex(arguments, 2);
  CefRefPtr<CefV8Value> failure = GetFunctionArgumentAtIndex(arguments, 3);
  if (!success || !failure) {
    LOG(ERROR) << "Dropped process message '" << function
               << "': expected success and failure callbacks at arguments 2 and 3.";
    exception = function + " expects success and failure callbacks at arguments 2 and 3";
    return true;
  }
  const auto first = GetBoolArgumentAtIndex(arguments, 0);
  const auto second = GetBoolArgumentAtIndex(arguments, 1);
  if (!first || !second) {
    LOG(ERROR) << "Dropped process message '" << function << "': expected booleans at arguments 0 and 1.";
    exception = function + " expects booleans at arguments 0 and 1";
    return true;
  }

  const std::int32_t identifier = TakeRequestId();
  pending_requests_.emplace(identifier, PendingRequest{CefV8Context::GetCurrentContext(), success, failure});
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(function);
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  list->SetInt(0, identifier);
  list->SetBool(1, *first);
  list->SetBool(2, *second);
  if (function == kGetMedia) {
    list->SetBool(3, GetBoolArgumentAtIndexOr(arguments, 4, false));
    list->SetBool(4, GetBoolArgumentAtIndexOr(arguments, 5, false));
  }
  if (!SendProcessMessageToCurrentV8ContextBrowser(message)) {
    pending_requests_.erase(identifier);
    exception = "Failed to deliver " + function + " to the browser process";
  }
  return true;
}

std::int32_t ScreenShareHandler::TakeRequestId() {
  // At most as many identifiers are skipped as requests are pending, so this ends.
  do {
    next_request_id_ = next_request_id_ == std::numeric_limits<std::int32_t>::max() ? 1 : next_request_id_ + 1;
  } while (pending_requests_.contains(next_request_id_));
  return next_request_id_;
}

std::optional<ScreenShareHandler::PendingRequest> ScreenShareHandler::TakeEnterable(std::int32_t identifier) {
  const auto entry = pending_requests_.find(identifier);
  if (entry == pending_requests_.end())
    return std::nullopt;
  PendingRequest request = std::move(entry->second);
  pending_requests_.erase(entry);
  if (!request.context || !request.context->IsValid() || !request.context->Enter())
    return std::nullopt;
  return request;
}

bool ScreenShareHandler::HandleBrowserMessage(const CefRefPtr<CefProcessMessage>& message) {
  const CefString name = message ? message->GetName() : CefString();
  if (name == CefString(kMediaReplyMessage)) {
    HandleMediaReply(message->GetArgumentList());
    return true;
  }
  if (name == CefString(kEnumerationReplyMessage)) {
    HandleEnumerationReply(message->GetArgumentList());
    return true;
  }
  return false;
}

void ScreenShareHandler::HandleMediaReply(const CefRefPtr<CefListValue>& arguments) {
  if (!arguments)
    return;
  const bool succeeded = arguments->GetBool(0);
  std::optional<PendingRequest> request = TakeEnterable(arguments->GetInt(1));
  if (!request)
    return;
  CefV8ValueList callArguments;
  if (succeeded) {
    for (std::size_t index = 2; index <= 5; ++index)
      callArguments.push_back(CefV8Value::CreateString(arguments->GetString(index)));
    if (arguments->GetSize() >= 7 && !arguments->GetString(6).empty())
      callArguments.push_back(CefV8Value::CreateString(arguments->GetString(6)));
  } else {
    callArguments = FailureArguments(arguments);
  }
  CefRefPtr<CefV8Value> callback = succeeded ? request->success : request->failure;
  if (!callback->ExecuteFunctionWithContext(request->context, nullptr, callArguments))
    LogPageException(callback);
  request->context->Exit();
}

void ScreenShareHandler::HandleEnumerationReply(const CefRefPtr<CefListValue>& arguments) {
  if (!arguments)
    return;
  const bool succeeded = arguments->GetBool(0);
  std::optional<PendingRequest> request = TakeEnterable(arguments->GetInt(1));
  if (!request)
    return;
  if (succeeded) {
    const std::size_t count = arguments->GetSize() > 2 ? arguments->GetSize() - 2 : 0;
    CefRefPtr<CefV8Value> sources = CefV8Value::CreateArray(static_cast<int>(count));
    for (std::size_t index = 0; sources && index < count; ++index)
      sources->SetValue(static_cast<int>(index), SourceObject(arguments->GetDictionary(index + 2)));
    if (!request->success->ExecuteFunctionWithContext(request->context, nullptr, {sources}))
      request->success->ClearException();
  } else if (!request->failure->ExecuteFunctionWithContext(request->context, nullptr, FailureArguments(arguments))) {
    LogPageException(request->failure);
  }
  request->context->Exit();
}

void ScreenShareHandler::CleanupForContext(CefRefPtr<CefV8Context> context) {
  if (!context)
    return;
  std::erase_if(pending_requests_, [&](const auto& entry) {
    const CefRefPtr<CefV8Context>& pending = entry.second.context;
    return !pending || !pending->IsValid() || pending->IsSame(context);
  });
}

}  // namespace quolt
