// Browser messages reaching a renderer: the window-properties handler first, then the messages
// matched by name (page scripts here, the answers to the window functions' requests of
// BrowserRequests.def, then vUrirev's state reports in its VoveveHost), then vUrirev's projections, then
// the delegates (the query channel).
#include <array>
#include <tuple>

#include "Helper/common/browser_requests.h"
#include "Helper/common/v8_utility.h"
#include "Helper/renderer/client_app_renderer.h"
#include "Helper/renderer/page_scripts.h"
#include "Platform/cef/CefLogging.h"

namespace client {

// One message matched by name, and what is done with it. Every matched message is consumed.
struct ClientAppRenderer::MessageEntry {
  // What a handler is given for one message. DispatchByName builds it as a temporary that is gone
  // once the handler returns, so a handler must not keep a reference to it for later.
  struct Call {
    ClientAppRenderer& app;
    CefRefPtr<CefFrame> frame;
    CefRefPtr<CefListValue> arguments;
    std::string name;
  };
  const char* name;
  // A plain function pointer, so the handlers are static and reach the application through
  // Call::app; that also lets the table of entries be constexpr.
  void (*run)(const Call& call);

  static CefRefPtr<CefV8Context> Context(const Call& call) { return ValidV8ContextOrNull(call.frame); }
  // A string argument; another kind reads as empty.
  static std::string String(const Call& call, std::size_t index) {
    // The kind is tested before the value is read, so a handler can use the result without
    // checking the argument itself. It cannot tell an empty text from an argument of the wrong
    // kind.
    return call.arguments->GetType(index) == VTYPE_STRING ? call.arguments->GetString(index).ToString() : std::string();
  }
  static bool Bool(const Call& call, std::size_t index) {
    // Only a real boolean true counts; a number 1 or the text "true" reads as false.
    return call.arguments->GetType(index) == VTYPE_BOOL && call.arguments->GetBool(index);
  }
  static CefRefPtr<CefDictionaryValue> Dictionary(const Call& call, std::size_t index) {
    return call.arguments->GetType(index) == VTYPE_DICTIONARY ? call.arguments->GetDictionary(index) : nullptr;
  }
  static void RunScript(const Call& call, const std::string& script) {
    // The frame's own address is passed as the script's source and 0 as its first line, which is
    // what script errors will show. Without a frame the script is not run.
    if (call.frame)
      call.frame->ExecuteJavaScript(script, call.frame->GetURL(), 0);
  }
  static void Dropped(const Call& call, const char* reason) {
    LOG(ERROR) << "Dropped process message '" << call.name << "': " << reason << ".";
  }

  // The answers of BrowserRequests.def, each given the leading arguments its row declares.
  static void ChildWindowReady(const Call& call, const std::string& popupId, const std::string& url) {
    // The popup is opened in the current context of the frame the answer came to;
    // ChildWindowHandler::OnPopupReady compares it with the context that asked.
    CefRefPtr<CefV8Context> context = Context(call);
    if (call.app.childWindows_ && context)
      call.app.childWindows_->OnPopupReady(popupId, url, context);
  }
  static void ChildWindowFailed(const Call& call, const std::string& popupId) {
    if (call.app.childWindows_) {
      // The fixed text stands in only when the answer has no second argument at all. A second
      // argument that is present but not a string gives an empty reason.
      call.app.childWindows_->RejectPending(
          popupId, call.arguments->GetSize() < 2 ? "Child window creation failed" : String(call, 1));
    }
  }
  static void ChildWindowTornOff(const Call& call, const std::string& popupId) {
    if (call.app.childWindows_)
      call.app.childWindows_->OnTornOff(popupId);
  }
  // The hand-off value is a credential: it is never logged.
  static void LoginMessage(const Call& call) {
    // A message for a subframe, or for no frame, is logged and dropped before argument 0 is read,
    // so the value reaches only the top document.
    if (!call.frame || !call.frame->IsMain())
      return Dropped(call, "not addressed to a main frame");
    RunScript(call, quolt::page_scripts::AuthenticationHandoffScript(String(call, 0)));
  }
  static void LaunchUrl(const Call& call) {
    const std::string url = String(call, 0);
    // Checked before the script is built, so a refused address never becomes part of a script. The
    // log line carries the message name and the reason, not the address.
    if (quolt::page_scripts::IsScriptOrDataUrl(url))
      return Dropped(call, "script and data addresses are not opened");
    RunScript(call, quolt::page_scripts::LaunchUrlScript(url, String(call, 1)));
  }
  static void JoinMeeting(const Call& call) {
    // JoinMeeting, ImportTemplate and EditRecording share one navigation script and differ only in
    // the fragment prefix in front of argument 0.
    RunScript(call, quolt::page_scripts::NavigationScript("#talkID=", String(call, 0)));
  }
  static void ImportTemplate(const Call& call) {
    RunScript(call, quolt::page_scripts::NavigationScript("#importID=", String(call, 0)));
  }
  static void EditRecording(const Call& call) {
    RunScript(call, quolt::page_scripts::NavigationScript("#recordingId=", String(call, 0)));
  }
  static void CameraConnected(const Call& call) {
    // Argument 1 must be a boolean true for anything to run; CameraDisconnected applies the same
    // test.
    if (!Bool(call, 1))
      return;
    // Two separate scripts, run in this order: first the one for the connection, then the one that
    // posts the virtual camera's state, which CameraDisconnected runs as well.
    RunScript(call, quolt::page_scripts::kCameraConnectedJavaScript);
    RunScript(call, quolt::page_scripts::kPostVirtualCameraActiveJavaScript);
  }
  static void CameraDisconnected(const Call& call) {
    if (!Bool(call, 1))
      return;
    RunScript(call, quolt::page_scripts::kCameraDisconnectedJavaScript);
    RunScript(call, quolt::page_scripts::kPostVirtualCameraActiveJavaScript);
  }
  static void ScreenShareAnswered(const Call& call, bool succeeded, std::int32_t requestId);
  static void EnumerationAnswered(const Call& call, bool succeeded, std::int32_t requestId);

  // An answer's slot: reads the row's leading arguments and calls its handler with them.
  template <class Answer, auto handler>
  static void Answered(const Call& call) {
    // ReadAnswer yields a tuple, and std::apply spreads it into the handler's parameters after the
    // call. A handler's parameters must therefore match the leading arguments of its row in number
    // and order, or the table does not compile.
    std::apply([&call](const auto&... values) { handler(call, values...); },
               quolt::browser_requests::ReadAnswer<Answer>(*call.arguments));
  }

  static void WebAppCallbackData(const Call& call) {
    CefRefPtr<CefDictionaryValue> data = Dictionary(call, 0);
    if (!data)
      return Dropped(call, "expected a dictionary");
    // A missing or non-string entry becomes an empty text and the script still runs; only a
    // missing dictionary drops the message.
    const auto text = [&data](const char* key) {
      return data->GetType(key) == VTYPE_STRING ? data->GetString(key).ToString() : std::string();
    };
    RunScript(call, quolt::page_scripts::CallbackDataForwarderScript(text("callbackData"), text("fragmentData")));
  }
  // Argument 0 is the whole script and is run as it stands. Two names in the table lead here.
  static void ExecuteScript(const Call& call) { RunScript(call, String(call, 0)); }
};

namespace {

using Entry = ClientAppRenderer::MessageEntry;
// The rows of BrowserRequests.def come first: request rows expand to nothing, and each answer row
// becomes an entry whose slot unpacks the arguments for its handler. The search takes the first
// match, so a name repeated further down would never be reached. Each row spells out Entry because
// std::array deduces its element type and size from them.
constexpr std::array kMessages{
#define BROWSER_REQUEST(request, message, arguments)
#define BROWSER_ANSWER(request, handler, message, arguments) \
  Entry{message, &Entry::Answered<quolt::browser_requests::handler, &Entry::handler>},
#include "Helper/common/BrowserRequests.def"
    Entry{"login_message", &Entry::LoginMessage},
    Entry{"launch_url", &Entry::LaunchUrl},
    Entry{"join_meeting_message", &Entry::JoinMeeting},
    Entry{"import_template_message", &Entry::ImportTemplate},
    Entry{"camera_app_connected", &Entry::CameraConnected},
    Entry{"camera_app_disconnected", &Entry::CameraDisconnected},
    Entry{"reportWebAppCallbackData", &Entry::WebAppCallbackData},
    Entry{"execute_javascript", &Entry::ExecuteScript},
    Entry{"launch_recording_for_edit_message", &Entry::EditRecording},
    Entry{"mini_remote_property_update", &Entry::ExecuteScript},
};

// Calls a screen-share callback in its stored context without a receiver.
CefRefPtr<CefV8Value> CallInContext(const quolt::PendingMediaRequest& request,
                                    const CefRefPtr<CefV8Value>& callback,
                                    const CefV8ValueList& arguments) {
  // Null means either that there is no callback or that the call failed, so a caller that reports
  // failures has to test the callback first, as ScreenShareAnswered does.
  return callback ? callback->ExecuteFunctionWithContext(request.context, nullptr, arguments) : nullptr;
}

}  // namespace

// Answers one pending screen-share request by calling its success or failure callback inside the
// context that made it. An unknown or already answered id is ignored.
void ClientAppRenderer::MessageEntry::ScreenShareAnswered(const Call& call, bool succeeded, std::int32_t requestId) {
  if (!call.app.screenShare_)
    return;
  // Held by value, so the context and the callbacks stay alive after the entry is erased below.
  const std::optional<quolt::PendingMediaRequest> request = call.app.screenShare_->FindPendingRequest(requestId);
  if (!request)
    return;
  // Erased before the context is tested and before page code runs: a request is answered at most
  // once, and one whose context has died does not stay behind.
  call.app.screenShare_->ErasePendingRequest(requestId);
  CefRefPtr<CefV8Value> callback = succeeded ? request->success : request->failure;
  if (!request->context || !request->context->IsValid() || !request->context->Enter())
    return;
  CefV8ValueList arguments;
  if (succeeded) {
    // Arguments 0 and 1 are the outcome and the request id, already unpacked. The success callback
    // gets arguments 2 to 5 as four strings, and argument 6 as a fifth only when it is a non-empty
    // string.
    for (std::size_t index = 2; index <= 5; ++index)
      arguments.push_back(CefV8Value::CreateString(String(call, index)));
    if (call.arguments->GetSize() >= 7 && !String(call, 6).empty())
      arguments.push_back(CefV8Value::CreateString(String(call, 6)));
  } else {
    // The error text is argument 3, so an answer with three arguments or fewer gives "Unknown
    // error".
    arguments.push_back(
        CefV8Value::CreateString(call.arguments->GetSize() >= 4 ? String(call, 3) : std::string("Unknown error")));
  }
  // A request without a callback is no error; only a callback that was there and returned nothing
  // has its exception logged.
  if (callback && !CallInContext(*request, callback, arguments))
    quolt::LogException(callback);
  // Pairs with the Enter above; a return added in between would leave the context entered.
  request->context->Exit();
}

// A failure answer removes the request and calls its failure callback with the answer's text, so a
// page never waits for the life of its document.
void ClientAppRenderer::MessageEntry::EnumerationAnswered(const Call& call, bool succeeded, std::int32_t requestId) {
  if (!call.app.screenShare_)
    return;
  const std::optional<quolt::PendingMediaRequest> request = call.app.screenShare_->FindPendingRequest(requestId);
  if (!request)
    return;
  if (!request->context || !request->context->IsValid() || !request->context->Enter()) {
    call.app.screenShare_->ErasePendingRequest(requestId);
    return;
  }
  call.app.screenShare_->ErasePendingRequest(requestId);
  if (!succeeded) {
    // Here a fourth argument that is not a string also gives "Unknown error", where
    // ScreenShareAnswered would pass an empty text.
    const std::string text = call.arguments->GetSize() >= 4 && call.arguments->GetType(3) == VTYPE_STRING
                                 ? String(call, 3)
                                 : std::string("Unknown error");
    CallInContext(*request, request->failure, {CefV8Value::CreateString(text)});
    request->context->Exit();
    return;
  }
  // The items follow the two leading arguments: 5 arguments give 3 items, at indexes 2, 3 and 4.
  // The test keeps the unsigned subtraction from wrapping when there are fewer than two.
  const std::size_t count = call.arguments->GetSize() > 2 ? call.arguments->GetSize() - 2 : 0;
  // V8 values can only be created while a context is entered, so the array and its objects are
  // built between Enter and Exit.
  CefRefPtr<CefV8Value> items = CefV8Value::CreateArray(static_cast<int>(count));
  for (std::size_t i = 0; i < count; ++i) {
    // An item that is not a dictionary reads as an item of empty texts.
    CefRefPtr<CefDictionaryValue> item = Dictionary(call, i + 2);
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
    // Just these five keys are copied, each always as a string, so the page finds the same
    // properties on every item; other keys in the dictionary are not passed on.
    for (const char* key : {"id", "preview", "title", "type", "processName"}) {
      const std::string text = item && item->GetType(key) == VTYPE_STRING ? item->GetString(key).ToString() : "";
      object->SetValue(key, CefV8Value::CreateString(text), V8_PROPERTY_ATTRIBUTE_NONE);
    }
    items->SetValue(static_cast<int>(i), object);
  }
  CallInContext(*request, request->success, {items});
  request->context->Exit();
}

// Joins the names of both tables that DispatchByName searches, so a new table entry shows up here
// without further work.
std::vector<std::string> ClientAppRenderer::DispatchedMessageNames() {
  std::vector<std::string> names;
  for (const auto& entry : kMessages)
    names.emplace_back(entry.name);
  for (auto& name : quolt::VoveveHost::DispatchedMessageNames())
    names.push_back(std::move(name));
  return names;
}

// Returns true once a name matches, even if the handler dropped the message or did nothing. Names
// are compared whole and with case; one not in kMessages is left to the VoveveHost.
bool ClientAppRenderer::DispatchByName(const CefRefPtr<CefBrowser>& /*browser*/,
                                       const CefRefPtr<CefFrame>& frame,
                                       const CefRefPtr<CefProcessMessage>& message) {
  const std::string name = message->GetName().ToString();
  for (const auto& entry : kMessages) {
    if (name == entry.name) {
      entry.run(MessageEntry::Call{*this, frame, message->GetArgumentList(), name});
      return true;
    }
  }
  return voveve_.DispatchByName(frame, message);
}

// Offers the message to each receiver in a fixed order and stops at the first that takes it, so a
// later one never sees a message that an earlier one consumed.
bool ClientAppRenderer::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                                 CefRefPtr<CefFrame> frame,
                                                 CefProcessId source_process,
                                                 CefRefPtr<CefProcessMessage> message) {
  if (!message)
    return false;
  // Reported as handled, so a message from any other process ends here and reaches none of the
  // receivers below.
  if (source_process != PID_BROWSER)
    return true;
  if (windowProperties_ && windowProperties_->HandleProcessMessage(browser, frame, source_process, message))
    return true;
  if (DispatchByName(browser, frame, message))
    return true;
  if (voveve_.OfferToProjections(browser, frame, source_process, message))
    return true;
  bool handled = false;
  for (const auto& delegate : delegates_) {
    handled = delegate->OnProcessMessageReceived(this, browser, frame, source_process, message);
    if (handled)
      break;
  }
  return handled;
}

}  // namespace client
