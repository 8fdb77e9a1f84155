/*
 * Turns bridge calls from the page into process messages through one table of names and builders.
 * Call finds the row and runs its builder, which checks the arguments and returns an Outgoing: a
 * message ready to send, or a refusal with its texts. Builders neither send nor raise page
 * exceptions; Call does both, so the outcome of a call is decided in one place. No state is kept
 * between calls.
 */
#include "Helper/renderer/functions/js_callback_handler.h"

#include <algorithm>

#include "Helper/common/cef_v8_conversion.h"
#include "Helper/common/log_text.h"
#include "Helper/common/v8_utility.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

// A call turned into a message, or refused with its log line and page exception (both optional).
struct Outgoing {
  // Null marks a refusal; Call looks at this field alone to choose between sending and logging.
  CefRefPtr<CefProcessMessage> message;
  std::string logLine;
  // When empty, a refused call returns to the page without an error, and only the log tells of it.
  std::string exception;
};

Outgoing Send(const char* name) {
  return Outgoing{CefProcessMessage::Create(name), {}, {}};
}

Outgoing Refuse(std::string logLine, std::string exception = {}) {
  return Outgoing{nullptr, std::move(logLine), std::move(exception)};
}

// One of two messages chosen by a boolean argument.
Outgoing Toggle(const std::string& function, const CefV8Call& arguments, const char* onTrue, const char* onFalse) {
  // The test below is for a missing or unsuitable argument, not for false: a false argument passes
  // it and picks the second message.
  const auto flag = GetBoolArgumentAtIndex(arguments, 0);
  if (!flag)
    return Refuse("Dropped '" + function + "': expected a boolean argument.");
  return Send(*flag ? onTrue : onFalse);
}

// Only an argument that is no object refuses the report. Missing strings and features are
// tolerated, so the browser process still hears that the page has started.
Outgoing Initialized(const std::string& /*function*/, const CefV8Call& arguments) {
  CefRefPtr<CefV8Value> report = GetValueArgumentAtIndex(arguments, 0);
  if (!report || !report->IsObject())
    return Refuse("Dropped process message 'bridgeInitialized': expected an object argument.");
  const CefString build = GetStringFromV8(report, "build", "");
  const CefString theme = GetStringFromV8(report, "theme", "");
  const CefString releaseTrack = GetStringFromV8(report, "releaseTrack", "");
  // Stays empty when the features are absent, not an array or too many, so index 3 of the message
  // holds a list in every case.
  CefRefPtr<CefListValue> features = CefListValue::Create();
  if (report->HasValue("features")) {
    CefRefPtr<CefV8Value> list = report->GetValue("features");
    // Features too many to copy are left out; the rest of the report still travels.
    if (list && list->IsArray() && !CefV8ArrayToListValue(list, features)) {
      LOG(ERROR) << "Sending 'bridgeInitialized' without its features: they hold more than " << kMaxCopiedArrayLength
                 << " elements.";
    }
  }
  // Logged but still sent, with the missing strings empty. The values come from the page, hence
  // the escaping.
  if (build.empty() || theme.empty() || releaseTrack.empty()) {
    LOG(ERROR) << "Incomplete 'bridgeInitialized': build='" << EscapeForLog(build.ToString()) << "', theme='"
               << EscapeForLog(theme.ToString()) << "', releaseTrack='" << EscapeForLog(releaseTrack.ToString())
               << "'.";
  }
  Outgoing out = Send("bridgeInitialized");
  CefRefPtr<CefListValue> list = out.message->GetArgumentList();
  list->SetString(0, build);
  list->SetString(1, theme);
  list->SetString(2, releaseTrack);
  list->SetList(3, features);
  // Index 4 exists only when the page offers a usable array, so a reader must check the list's
  // size. An empty array still yields an entry.
  if (CefRefPtr<CefListValue> actions = ReadStreamDeckSupportedActions())
    list->SetList(4, actions);
  return out;
}

// Sends under the function's own name, so one builder can serve several rows of the table. A
// refusal also raises an exception in the page. Zero and negative sizes pass, since only the
// presence of two integers is checked.
Outgoing Sizes(const std::string& function, const CefV8Call& arguments) {
  const auto width = GetIntArgumentAtIndex(arguments, 0);
  const auto height = GetIntArgumentAtIndex(arguments, 1);
  if (!width || !height)
    return Refuse("Dropped process message '" + function + "': expected two integers.",
                  function + " expects two integers");
  Outgoing out = Send(function.c_str());
  out.message->GetArgumentList()->SetInt(0, *width);
  out.message->GetArgumentList()->SetInt(1, *height);
  return out;
}

// Both strings must be present, but either may be empty.
Outgoing NativeCallback(const std::string& /*function*/, const CefV8Call& arguments) {
  const auto first = GetStringArgumentAtIndex(arguments, 0);
  const auto second = GetStringArgumentAtIndex(arguments, 1);
  if (!first || !second)
    return Refuse("Dropped process message 'nativeCallback': expected two string arguments.");
  Outgoing out = Send("nativeCallback");
  out.message->GetArgumentList()->SetString(0, *first);
  out.message->GetArgumentList()->SetString(1, *second);
  return out;
}

Outgoing PropertyChanged(const std::string& /*function*/, const CefV8Call& arguments) {
  const auto key = GetStringArgumentAtIndex(arguments, 0);
  // The count separates a call without a value from one whose value merely cannot be converted;
  // each has its own log line.
  if (!key || arguments.argumentCount() < 2)
    return Refuse("Dropped process message 'propertyChanged': expected a string key and a value.");
  CefRefPtr<CefValue> value = ToCefValue(GetValueArgumentAtIndex(arguments, 1));
  if (!value)
    return Refuse("Dropped process message 'propertyChanged': the value could not be converted.");
  Outgoing out = Send("propertyChanged");
  out.message->GetArgumentList()->SetString(0, *key);
  out.message->GetArgumentList()->SetValue(1, value);
  return out;
}

Outgoing ShowRemote(const std::string& function, const CefV8Call& arguments) {
  return Toggle(function, arguments, "showMiniRemote", "hideMiniRemote");
}

Outgoing StageRendering(const std::string& function, const CefV8Call& arguments) {
  return Toggle(function, arguments, "stageRenderingStarted", "stageRenderingStopped");
}

// Unlike the toggles, this sends one message name with the flag as its argument, and a refusal
// reaches the page as an exception.
Outgoing OmitInScreenShares(const std::string& /*function*/, const CefV8Call& arguments) {
  const auto omit = GetBoolArgumentAtIndex(arguments, 0);
  if (!omit) {
    return Refuse("Dropped process message 'omitInScreenShares': expected a boolean argument.",
                  "Invalid argument. Expected a boolean.");
  }
  Outgoing out = Send("omitInScreenShares");
  out.message->GetArgumentList()->SetBool(0, *omit);
  return out;
}

// A message of the function's own name without arguments.
Outgoing Plain(const std::string& function, const CefV8Call& /*arguments*/) {
  return Send(function.c_str());
}

// Every served function with its builder, from the same rows as the installed names.
struct Served {
  const char* name;
  // A plain function pointer, which lets the table be a compile-time constant; the lambda in the
  // last row converts to it because it captures nothing.
  Outgoing (*build)(const std::string& function, const CefV8Call& arguments);
};
// The class expands the same rows into the names it installs, so a new row is installed and served
// together. Its builder must be declared above this table.
constexpr std::array kServed = {
#define BRIDGE_FUNCTION(name, builder) Served{name, &builder},
#include "Helper/renderer/functions/BridgeFunctions.def"
    Served{JSCallbackHandler::kEnterBroadcastModeFunctionName,
           [](const std::string& function, const CefV8Call& arguments) {
             // Has its own row because its name is installed apart from the others and is not
             // among the shared rows.
             return Toggle(function, arguments, "enterBroadcastMode", "exitBroadcastMode");
           }},
};

}  // namespace

// False means only that the name is not served here. A refused call still returns true, because it
// has been dealt with.
bool JSCallbackHandler::Call(CefV8Call& call) {
  const std::string function = call.name().ToString();
  const auto served =
      std::find_if(kServed.begin(), kServed.end(), [&](const Served& served) { return function == served.name; });
  if (served == kServed.end())
    return false;
  // The builder sees the call as const and can only read it; the exception is set here from the
  // returned text.
  const Outgoing out = served->build(function, call);
  if (!out.message) {
    LOG(ERROR) << out.logLine;
    if (!out.exception.empty())
      call.exception() = out.exception;
    return true;
  }
  // Nothing answers it: a message that does not leave was logged by the send, and the call goes on.
  static_cast<void>(SendProcessMessageToCurrentV8ContextBrowser(out.message));
  return true;
}

}  // namespace quolt
