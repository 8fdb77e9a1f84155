/*
 * Opens child windows for a page in two steps. Call checks the options, asks the browser process
 * to prepare a window and returns a promise; OnPopupReady then runs window.open in the context
 * that asked and resolves the promise with the window, while RejectPending cancels the request and
 * rejects it. The identifier made in Call links the steps: it keys the pending request, names the
 * window and keys the record kept for tear-off windows, through which OnTornOff later sends the
 * window its event. CleanupForContext drops both kinds of record for a context.
 */
#include "Helper/renderer/functions/child_window_handler.h"

#include <optional>

#include "Helper/common/browser_requests.h"
#include "Helper/common/log_text.h"
#include "Helper/common/string_utility.h"
#include "Helper/common/v8_utility.h"
#include "Helper/renderer/functions/child_window_options.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

constexpr const char* kLogPrefix = "ChildWindowHandler: ";
constexpr const char* kDash = " \xE2\x80\x94 ";  // blank, em dash, blank

// The lower-cased scheme of a URL when it is not one a child window may open (http, https, about;
// a URL without a colon has no scheme and passes).
std::optional<std::string> UnsupportedScheme(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos)
    return std::nullopt;
  std::string scheme = client::ToLower(url.substr(0, colon));
  if (scheme == "http" || scheme == "https" || scheme == "about")
    return std::nullopt;
  return scheme;
}

// Shared by Call, which throws it, and OnPopupReady, which rejects with it, so the page reads the
// same text either way.
std::string UnsupportedSchemeText(const std::string& scheme) {
  return "Unsupported URL scheme for child window: " + scheme;
}

// Accepts null, so the result of a GetValue can be tested in one step before the next property is
// read from it.
bool IsObject(const CefRefPtr<CefV8Value>& value) {
  return value && value->IsObject();
}

bool IsFunction(const CefRefPtr<CefV8Value>& value) {
  return value && value->IsFunction();
}

// Sets document.documentElement.style.backgroundColor; does nothing when a step is missing.
void StyleDocumentBackground(const CefRefPtr<CefV8Value>& document, const std::string& colour) {
  if (!IsObject(document))
    return;
  CefRefPtr<CefV8Value> element = document->GetValue("documentElement");
  if (!IsObject(element))
    return;
  CefRefPtr<CefV8Value> style = element->GetValue("style");
  if (!IsObject(style))
    return;
  style->SetValue("backgroundColor", CefV8Value::CreateString(colour), V8_PROPERTY_ATTRIBUTE_NONE);
}

// Tells the browser process, through the main frame of the context's browser, to give the
// request up; false when the browser or its main frame is gone or the message could not leave.
bool SendCancel(const CefRefPtr<CefV8Context>& context, const std::string& identifier) {
  CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (!frame)
    return false;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(ChildWindowHandler::kCancelMessage);
  message->GetArgumentList()->SetString(0, identifier);
  return frame->SendProcessMessage(PID_BROWSER, message);
}

// A "tornoff" CustomEvent made by the opener's document, or null (with a log line).
CefRefPtr<CefV8Value> MakeTornOffEvent(const CefRefPtr<CefV8Context>& context, const std::string& identifier) {
  // The caller must have entered the context, as OnTornOff does. The identifier is used only in
  // log lines and arrives already escaped for them.
  CefRefPtr<CefV8Value> global = context->GetGlobal();
  CefRefPtr<CefV8Value> document = global ? global->GetValue("document") : nullptr;
  if (!IsObject(document)) {
    LOG(ERROR) << kLogPrefix << "document unavailable for tornoff " << identifier;
    return nullptr;
  }
  CefRefPtr<CefV8Value> createEvent = document->GetValue("createEvent");
  if (!IsFunction(createEvent)) {
    LOG(ERROR) << kLogPrefix << "document.createEvent unavailable for " << identifier;
    return nullptr;
  }
  // The document is passed as receiver because DOM methods fail when called without the object
  // they belong to.
  CefRefPtr<CefV8Value> event = createEvent->ExecuteFunction(document, {CefV8Value::CreateString("CustomEvent")});
  if (!IsObject(event)) {
    createEvent->ClearException();
    LOG(ERROR) << kLogPrefix << "createEvent returned non-object for " << identifier;
    return nullptr;
  }
  CefRefPtr<CefV8Value> initCustomEvent = event->GetValue("initCustomEvent");
  if (!IsFunction(initCustomEvent)) {
    LOG(ERROR) << kLogPrefix << "initCustomEvent unavailable for " << identifier;
    return nullptr;
  }
  // The arguments are the event type, bubbles, cancelable and detail: the event does not bubble,
  // cannot be cancelled and carries no data.
  initCustomEvent->ExecuteFunction(event, {CefV8Value::CreateString("tornoff"), CefV8Value::CreateBool(false),
                                           CefV8Value::CreateBool(false), CefV8Value::CreateNull()});
  initCustomEvent->ClearException();
  return event;
}

}  // namespace

std::string ChildWindowHandler::TakeIdentifier() {
  // The number only grows, so an identifier is not used twice by this handler: after 4 comes
  // "child_window_5".
  return "child_window_" + std::to_string(++last_id_);
}

// Returns false only for another function's name. Once the name matches it returns true, failures
// included; those found before the promise exists are thrown as an exception.
bool ChildWindowHandler::Call(CefV8Call& call) {
  if (call.name() != CefString(OpenChildWindowFunctionName))
    return false;
  CefString& exception = call.exception();
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context) {
    exception = "No V8 context available";
    return true;
  }
  // A missing or non-object argument is replaced by an empty object, so calling without options is
  // allowed.
  CefRefPtr<CefV8Value> options =
      call.argument(0).IsObject() ? call.argument(0).Handle() : CefV8Value::CreateObject(nullptr, nullptr);
  CefRefPtr<CefDictionaryValue> dictionary = ChildWindowOptions::ParseOptions(options);
  // The URL checked is the one the dictionary carries, read once from the page.
  if (const auto scheme = UnsupportedScheme(dictionary->GetString("url").ToString())) {
    exception = UnsupportedSchemeText(*scheme);
    return true;
  }
  const std::string identifier = TakeIdentifier();
  CefRefPtr<CefV8Value> promise = CefV8Value::CreatePromise();
  if (!promise) {
    exception = "Failed to create Promise";
    return true;
  }
  // The tear-off flag and the colour are kept here because the browser's answer brings back only
  // the identifier and the URL.
  const PendingPopup pending{context, promise, dictionary->HasKey("tearOff") && dictionary->GetBool("tearOff"),
                             dictionary->GetString("backgroundColor").ToString()};
  CefRefPtr<CefProcessMessage> message =
      browser_requests::MakeRequest<browser_requests::prepareChildWindow>(identifier, dictionary);
  if (!pending_popups_.Send(identifier, pending, message)) {
    // The browser never heard of the request: nothing to cancel, and nothing will answer it.
    promise->RejectPromise("Failed to deliver ChildWindow.Prepare to the browser process");
  }
  // The promise is returned even when it has just been rejected, so the page learns of a failed
  // delivery from the promise and not from an exception.
  call.SetValue(promise);
  return true;
}

// Every failure after the request is found goes through RejectPending, which cancels it in the
// browser process, rejects the promise and erases the entry.
void ChildWindowHandler::OnPopupReady(const CefString& identifierText,
                                      const CefString& urlText,
                                      CefRefPtr<CefV8Context> context) {
  const std::string identifier = identifierText.ToString();
  const std::string url = urlText.ToString();
  // A copy: page code run below may open or drop other requests.
  const std::optional<PendingPopup> found = pending_popups_.Find(identifier);
  if (!found) {
    LOG(ERROR) << kLogPrefix << "No pending popup for ID " << EscapeForLog(identifier);
    return;
  }
  const PendingPopup& pending = *found;
  // Checked again because this URL comes from the answer and need not be the one Call approved.
  if (const auto scheme = UnsupportedScheme(url)) {
    LOG(ERROR) << kLogPrefix << "Unsupported URL scheme '" << EscapeForLog(*scheme) << "' for popup "
               << EscapeForLog(identifier);
    RejectPending(identifier, UnsupportedSchemeText(*scheme));
    return;
  }
  // The window must be opened by the document that asked. If the frame has navigated since, its
  // context is a different one and the request is rejected.
  if (!pending.context->IsValid() || !context || !pending.context->IsSame(context)) {
    LOG(ERROR) << kLogPrefix << "Context mismatch for popup " << EscapeForLog(identifier);
    RejectPending(identifier, "V8 context mismatch");
    return;
  }
  if (!pending.context->Enter()) {
    LOG(ERROR) << kLogPrefix << "Failed to enter V8 context for popup " << EscapeForLog(identifier);
    RejectPending(identifier, "V8 context is no longer valid");
    return;
  }
  CefRefPtr<CefV8Value> global = pending.context->GetGlobal();
  CefRefPtr<CefV8Value> open = global ? global->GetValue("open") : nullptr;
  if (!IsFunction(open)) {
    // Left before rejecting, because RejectPending enters and exits the context itself.
    pending.context->Exit();
    RejectPending(identifier, "window.open is not available");
    return;
  }
  // An empty URL is opened as about:blank, so both count as blank. Only then is the background
  // set; a real page brings its own styles.
  const bool blank = url.empty() || url == "about:blank";
  // The identifier is passed as the window's name, which ties the new window to the prepared
  // request.
  CefRefPtr<CefV8Value> window =
      open->ExecuteFunctionWithContext(pending.context, global,
                                       {CefV8Value::CreateString(url.empty() ? "about:blank" : url),
                                        CefV8Value::CreateString(identifier), CefV8Value::CreateString("popup=true")});
  // window.open gives null when no window was opened, and an exception gives no value at all; both
  // end here.
  if (!IsObject(window)) {
    open->ClearException();
    pending.context->Exit();
    RejectPending(identifier, "Failed to open child window");
    return;
  }
  std::uint32_t colour = 0;
  // The parser serves only as a check that the text is a colour. The parsed number is not used;
  // the style gets the original text.
  if (blank && ChildWindowOptions::ParseBackgroundColor(pending.backgroundColor, colour))
    StyleDocumentBackground(window->GetValue("document"), pending.backgroundColor);
  // Only tear-off windows are recorded, and before the promise resolves, so the record exists by
  // the time the page has the window.
  if (pending.tearOff)
    opened_popups_[identifier] = OpenedPopup{pending.context, window};
  pending.promise->ResolvePromise(window);
  pending.context->Exit();
  // Erased last, since RejectPending looks the entry up itself and would do nothing if it were
  // already gone.
  pending_popups_.Erase(identifier);
}

// Does nothing for an unknown identifier, so a second rejection of the same request has no effect.
void ChildWindowHandler::RejectPending(const CefString& identifierText, const CefString& error) {
  const std::string identifier = identifierText.ToString();
  const std::optional<PendingPopup> found = pending_popups_.Find(identifier);
  if (!found)
    return;
  const PendingPopup& pending = *found;
  // A cancel that cannot be sent is only logged; the promise is still rejected and the entry
  // erased.
  if (!SendCancel(pending.context, identifier)) {
    LOG(WARNING) << kLogPrefix << "Cannot send cancel IPC for popup " << EscapeForLog(identifier) << kDash
                 << "browser/frame no longer valid";
  }
  // A promise can be settled only inside its context. When that is gone the page that waited is
  // gone too, so logging is all that remains.
  if (pending.context && pending.context->IsValid() && pending.context->Enter()) {
    pending.promise->RejectPromise(error);
    pending.context->Exit();
  } else {
    LOG(ERROR) << kLogPrefix << "Cannot reject promise for popup " << EscapeForLog(identifier) << kDash
               << "V8 context is no longer valid";
  }
  pending_popups_.Erase(identifier);
}

void ChildWindowHandler::OnTornOff(const CefString& identifierText) {
  const std::string identifier = identifierText.ToString();
  const auto entry = opened_popups_.find(identifier);
  if (entry == opened_popups_.end()) {
    LOG(WARNING) << kLogPrefix << "TornOff for unknown popup " << EscapeForLog(identifier);
    return;
  }
  // Erased first: a window is torn off at most once, and page code run below may change the map.
  const OpenedPopup opened = entry->second;
  opened_popups_.erase(entry);
  // The opener's document is gone, so there is nothing left to create the event with.
  if (!opened.context->IsValid())
    return;
  if (!opened.context->Enter()) {
    LOG(ERROR) << kLogPrefix << "Cannot enter V8 context for tornoff " << EscapeForLog(identifier);
    return;
  }
  // The event is made by the opener's document but dispatched on the child window, so the opener
  // listens for "tornoff" on the window its promise gave it.
  CefRefPtr<CefV8Value> event = MakeTornOffEvent(opened.context, EscapeForLog(identifier));
  CefRefPtr<CefV8Value> dispatchEvent = IsObject(opened.window) ? opened.window->GetValue("dispatchEvent") : nullptr;
  if (event && IsFunction(dispatchEvent)) {
    dispatchEvent->ExecuteFunction(opened.window, {event});
    LogException(dispatchEvent);
  }
  opened.context->Exit();
}

// Drops what the handler holds for a context, which also releases its V8 references. Pending
// requests are cancelled in the browser process, but their promises are not rejected.
void ChildWindowHandler::CleanupForContext(CefRefPtr<CefV8Context> context) {
  if (!context)
    return;
  pending_popups_.ForgetContext(
      context, /*alsoDead=*/false,
      [](const std::string& identifier, const PendingPopup& popup) { SendCancel(popup.context, identifier); });
  // No message is sent for windows already open. A later tear-off of one finds no record, and
  // OnTornOff only logs a warning.
  std::erase_if(opened_popups_,
                [&](const auto& entry) { return entry.second.context && entry.second.context->IsSame(context); });
}

}  // namespace quolt
