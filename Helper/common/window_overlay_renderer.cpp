#include "Helper/common/window_overlay_renderer.h"

#include "Helper/common/cef_v8_conversion.h"
#include "Helper/common/v8_utility.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

using Names = WindowOverlayMessageNames;
using Projection = WindowOverlayProjection;

constexpr const char* kCursorsText =
    "Invalid argument. Cursors must be an object with layout [{ id: <string>, name: <string>, color: <hex "
    "string>, opacity: <number>, x: <number>, y: <number> }, ...].";
constexpr const char* kTargetText = "Invalid argument. Target must be one of ['window', 'screen'].";

// The drawing surfaces the browser process knows, as the target text names them.
bool IsKnownTarget(const CefRefPtr<CefV8Value>& target) {
  if (!target->IsString())
    return false;
  const std::string text = target->GetStringValue().ToString();
  return text == "window" || text == "screen";
}

}  // namespace

Projection::WindowOverlayProjection()
    : accessor_(new WindowOverlayAccessor(this)), handler_(new WindowOverlayHandler(this)) {}

Projection::~WindowOverlayProjection() {
  handler_->Detach();
  accessor_->Detach();
}

CefRefPtr<CefV8Value> Projection::AttachToValueFromDictionary(CefRefPtr<CefV8Value> target,
                                                              CefRefPtr<CefDictionaryValue> dictionary,
                                                              CefRefPtr<CefV8Context> context) {
  if (!dictionary || !dictionary->HasKey(WindowOverlayKeys::dictionary)) {
    LOG(ERROR) << "Dictionary representation not found.";
    return nullptr;
  }
  if (!dictionary->GetDictionary(WindowOverlayKeys::dictionary)) {
    LOG(ERROR) << "Dictionary representation is unexpectedly null.";
    return nullptr;
  }
  return AttachPageObject(target, context, v8_accessor_name, accessor_, [&](const CefRefPtr<CefV8Value>& object) {
    object->SetValue(V8PropertyNames::debugIsEnabled, V8_PROPERTY_ATTRIBUTE_NONE);
    AddFunctionToObject(object, V8FunctionNames::drawCursors, handler_);
  });
}

bool Projection::DrawCursors(CefV8Call& call) {
  if (call.name() != CefString(V8FunctionNames::drawCursors))
    return false;
  CefString& exception = call.exception();
  if (call.argumentCount() < 3) {
    exception = "Missing arguments. Pass target ID, cursors object and target string.";
    return true;
  }
  if (!call.argument(0).IsInt()) {
    exception = "Invalid argument. Target ID must be an integer.";
    return true;
  }
  if (!call.argument(1).IsObject()) {
    exception = kCursorsText;
    return true;
  }
  const CefRefPtr<CefV8Value> target = GetValueArgumentAtIndex(call, 2);
  if (!IsKnownTarget(target)) {
    exception = kTargetText;
    return true;
  }
  // Cursors beyond the conversion limits (or holding themselves) are refused as a whole.
  CefRefPtr<CefValue> cursors = ToCefValue(GetValueArgumentAtIndex(call, 1));
  if (!cursors) {
    exception = kCursorsText;
    return true;
  }
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(Names::drawCursors);
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  list->SetValue(0, ToIntCefValue(GetValueArgumentAtIndex(call, 0)));
  list->SetValue(1, cursors);
  list->SetValue(2, ToCefValue(target));
  SendProcessMessageToBrowserProcess(message);
  return true;
}

bool Projection::SetDebugIsEnabled(CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value> value, CefString& exception) {
  if (!value || !value->IsBool()) {
    exception = "Invalid argument, requires bool.";
    return true;
  }
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(Names::setDebugIsEnabled);
  message->GetArgumentList()->SetValue(0, ToCefValue(value));
  SendProcessMessageToBrowserProcess(message);
  debugIsEnabled_ = value->GetBoolValue();
  return true;
}

bool Projection::GetProperty(const CefString& name, CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>& retval, CefString&) {
  if (name != CefString(V8PropertyNames::debugIsEnabled))
    return false;
  retval = CefV8Value::CreateBool(debugIsEnabled_);
  return true;
}

bool Projection::SetProperty(const CefString& name,
                             CefRefPtr<CefV8Value> object,
                             CefRefPtr<CefV8Value> value,
                             CefString& exception) {
  if (name != CefString(V8PropertyNames::debugIsEnabled))
    return false;
  return SetDebugIsEnabled(object, value, exception);
}

}  // namespace quolt
