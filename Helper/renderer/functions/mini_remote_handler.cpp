/*
 * Serves the mini remote's page functions: Call checks the name against the installed list, Build
 * turns the arguments into a message or a reason for refusal, and Call then logs or sends. The
 * name check has to come first, because Build takes any name it does not recognise for the
 * broadcast-mode toggle. Refusals are only logged; a failed send raises a page exception for one
 * function alone.
 */
#include "Helper/renderer/functions/mini_remote_handler.h"

#include <algorithm>
#include <string>

#include "Helper/common/v8_utility.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

// A message being built from a call; `refused` says why the call sends nothing.
struct Outgoing {
  CefRefPtr<CefProcessMessage> message;
  // Points at a string literal, so nothing owns or frees it. Null means that the message is set
  // and can be sent.
  const char* refused = nullptr;
};

Outgoing Refuse(const char* reason) {
  return Outgoing{nullptr, reason};
}

Outgoing Message(const char* name) {
  return Outgoing{CefProcessMessage::Create(name), nullptr};
}

// Expects a name from kFunctionNames. A name added there needs its own branch here, or it will
// fall through to the last line and send "toggleBroadcastMode".
Outgoing Build(const std::string& function, const CefV8Call& arguments) {
  if (function == "sendQuoltControlMessage") {
    const auto text = GetStringArgumentAtIndex(arguments, 0);
    if (!text)
      return Refuse("expected a string argument");
    Outgoing out = Message("sendQuoltControlMessage");
    out.message->GetArgumentList()->SetString(0, *text);
    return out;
  }
  if (function == "miniRemoteOpen") {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    // The message carries the browser's identifier, so the call is refused when there is no
    // current context or the context has no browser.
    CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
    if (!browser)
      return Refuse("no browser for the current V8 context");
    Outgoing out = Message("miniRemoteOpen");
    out.message->GetArgumentList()->SetInt(0, browser->GetIdentifier());
    return out;
  }
  if (function == "miniRemoteClosed")
    return Message("miniRemoteClosed");
  if (function == "miniRemoteSaveState") {
    // Fractional heights are accepted and rounded, as page measurements need not be whole numbers.
    const auto height = GetRoundedIntArgumentAtIndex(arguments, 0);
    const auto flag = GetBoolArgumentAtIndex(arguments, 1);
    // Tests that both arguments are present: a height of 0 or a flag of false passes.
    if (!height || !flag)
      return Refuse("expected a finite number and a boolean");
    Outgoing out = Message("miniRemoteSaveState");
    out.message->GetArgumentList()->SetInt(0, *height);
    out.message->GetArgumentList()->SetBool(1, *flag);
    return out;
  }
  if (function == "getSpeakerNotes") {
    const auto slide = GetStringArgumentAtIndex(arguments, 0);
    if (!slide)
      return Refuse("expected a slide identifier string");
    Outgoing out = Message("getSpeakerNotes");
    out.message->GetArgumentList()->SetString(0, *slide);
    return out;
  }
  if (function == "setSpeakerNotes") {
    const auto slide = GetStringArgumentAtIndex(arguments, 0);
    const auto notes = GetStringArgumentAtIndex(arguments, 1);
    // Empty notes pass, so a page can send an empty text for a slide.
    if (!slide || !notes)
      return Refuse("expected a slide identifier and notes string");
    Outgoing out = Message("setSpeakerNotes");
    out.message->GetArgumentList()->SetString(0, *slide);
    out.message->GetArgumentList()->SetString(1, *notes);
    return out;
  }
  if (function == "setMinimumMiniRemoteSize") {
    const auto width = GetRoundedIntArgumentAtIndex(arguments, 0);
    const auto height = GetRoundedIntArgumentAtIndex(arguments, 1);
    // One unusable number refuses the pair; a width is never sent without its height.
    if (!width || !height)
      return Refuse("expected two finite numbers");
    Outgoing out = Message("setMinimumMiniRemoteSize");
    out.message->GetArgumentList()->SetInt(0, *width);
    out.message->GetArgumentList()->SetInt(1, *height);
    return out;
  }
  if (function == "adjustHeight") {
    const auto height = GetRoundedIntArgumentAtIndex(arguments, 0);
    if (!height)
      return Refuse("expected a finite number");
    Outgoing out = Message("adjustHeight");
    out.message->GetArgumentList()->SetInt(0, *height);
    return out;
  }
  // notifyToggleBroadcastMode
  return Message("toggleBroadcastMode");
}

}  // namespace

bool MiniRemoteHandler::Call(CefV8Call& call) {
  const std::string function = call.name().ToString();
  // An exact, case-sensitive match. False leaves the call unserved, and nothing has been built or
  // logged by then.
  if (std::find_if(kFunctionNames.begin(), kFunctionNames.end(),
                   [&](const char* served) { return function == served; }) == kFunctionNames.end()) {
    return false;
  }
  const Outgoing out = Build(function, call);
  // Must precede the send, because a refused result carries a null message.
  if (out.refused) {
    LOG(ERROR) << "Dropped process message '" << function << "': " << out.refused << ".";
    return true;
  }
  // The send stands first in the condition so that it runs for every function. Only
  // getSpeakerNotes turns a failure into a page exception; for the others the call ends normally.
  if (!SendProcessMessageToCurrentV8ContextBrowser(out.message) && function == "getSpeakerNotes")
    call.exception() = "Failed to deliver getSpeakerNotes to the browser process";
  return true;
}

}  // namespace quolt
