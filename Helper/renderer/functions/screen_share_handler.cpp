/*
 * Turns three page functions, told apart by name, into messages to the browser process. A
 * selection goes one way and nothing is kept for it. The two asking functions store the page's
 * callbacks and context in pending_requests_ under a number that the message carries, and the
 * reply uses that number to look the request up and then erase it.
 */
#include "Helper/renderer/functions/screen_share_handler.h"

#include <string>

#include "Helper/common/browser_requests.h"
#include "Helper/common/v8_utility.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

constexpr const char* kGetMedia = browser_requests::getScreenshareMedia::kMessage;
constexpr const char* kEnumerateMedia = browser_requests::enumerateScreenshareMedia::kMessage;
constexpr const char* kMediaSelected = ScreenShareFunctions::kMediaSelectedFunctionName;

}  // namespace

// Returns true once the name is one of the three, even when the arguments are refused, and false
// for other names. A refused selection is only logged, while a refused asking call also sets an
// exception that the page sees.
bool ScreenShareHandler::Call(CefV8Call& call) {
  const std::string function = call.name().ToString();
  const CefV8Call& arguments = call;
  CefString& exception = call.exception();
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
    // Arguments 4 and 5 are optional. Their fallbacks keep the message at six entries however many
    // the page passed.
    list->SetString(4, GetStringArgumentAtIndexOr(arguments, 4, ""));
    list->SetBool(5, GetBoolArgumentAtIndexOr(arguments, 5, true));
    // Nothing answers it: a message that does not leave was logged by the send, and the call goes on.
    static_cast<void>(SendProcessMessageToCurrentV8ContextBrowser(message));
    return true;
  }
  if (function != kGetMedia && function != kEnumerateMedia)
    return false;

  // The callbacks sit between the required booleans at 0 and 1 and the optional ones at 4 and 5,
  // which only getScreenshareMedia reads.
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

  // The number is taken after the argument checks, so a refused call uses none up. With 7 as the
  // last one the request gets 8, or 9 if 8 is still pending.
  const std::int32_t identifier = pending_requests_.TakeNumber(next_request_id_);
  CefRefPtr<CefProcessMessage> message =
      function == kGetMedia
          ? browser_requests::MakeRequest<browser_requests::getScreenshareMedia>(
                identifier, *first, *second, GetBoolArgumentAtIndexOr(arguments, 4, false),
                GetBoolArgumentAtIndexOr(arguments, 5, false))
          : browser_requests::MakeRequest<browser_requests::enumerateScreenshareMedia>(identifier, *first, *second);
  // The current context is stored with the callbacks because the reply arrives outside this call,
  // when the page's context is no longer the current one.
  if (!pending_requests_.Send(identifier, PendingMediaRequest{CefV8Context::GetCurrentContext(), success, failure},
                              message))
    exception = "Failed to deliver " + function + " to the browser process";
  return true;
}

// The record is returned by value, so a caller may erase the entry first and still use the
// callbacks it holds.
std::optional<PendingMediaRequest> ScreenShareHandler::FindPendingRequest(std::int32_t requestId) {
  return pending_requests_.Find(requestId);
}

void ScreenShareHandler::ErasePendingRequest(std::int32_t requestId) {
  pending_requests_.Erase(requestId);
}

void ScreenShareHandler::CleanupForContext(CefRefPtr<CefV8Context> context) {
  pending_requests_.ForgetContext(context, /*alsoDead=*/true);
}

}  // namespace quolt
