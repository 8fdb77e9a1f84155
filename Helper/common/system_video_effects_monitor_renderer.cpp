#include "Helper/common/system_video_effects_monitor_renderer.h"

#include "Helper/common/v8_utility.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {
using Keys = SystemVideoEffectsMonitorKeys;
using Projection = SystemVideoEffectsMonitorProjection;

CefRefPtr<CefValue> StatusValue(const SystemVideoEffectsStatus& status) {
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(ToCefDictionary(status));
  return value;
}

}  // namespace

CefRefPtr<CefV8Value> CreateSystemVideoEffectsStatusCefV8Value(const SystemVideoEffectsStatus& status) {
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  if (!object)
    return nullptr;
  const auto set = [&](const char* key, bool flag) {
    object->SetValue(key, CefV8Value::CreateBool(flag), V8_PROPERTY_ATTRIBUTE_NONE);
  };
  set(Keys::isPortraitEffectEnabled, status.isPortraitEffectEnabled);
  set(Keys::isCenterStageEnabled, status.isCenterStageEnabled);
  set(Keys::isStudioLightEnabled, status.isStudioLightEnabled);
  set(Keys::isBackgroundReplacementEnabled, status.isBackgroundReplacementEnabled);
  set(Keys::reactionEffectGesturesEnabled, status.reactionEffectGesturesEnabled);
  return object;
}

Projection::SystemVideoEffectsMonitorProjection()
    : accessor_(new SystemVideoEffectsMonitorAccessor(this)), handler_(new SystemVideoEffectsMonitorHandler(this)) {}

Projection::~SystemVideoEffectsMonitorProjection() {
  handler_->Detach();
  accessor_->Detach();
}

void Projection::FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  if (!dictionary) {
    LOG(ERROR) << "Failed to update from empty dictionary representation.";
    return;
  }
  if (!dictionary->HasKey(Keys::status)) {
    LOG(ERROR) << "Dictionary representation does not contain status key.";
    return;
  }
  if (auto status = SystemVideoEffectsStatusFromCefDictionary(dictionary->GetDictionary(Keys::status)))
    status_ = *status;
}

CefRefPtr<CefV8Value> Projection::AttachToValueFromDictionary(CefRefPtr<CefV8Value> target,
                                                              CefRefPtr<CefDictionaryValue> dictionary,
                                                              CefRefPtr<CefV8Context> context) {
  if (!dictionary || !dictionary->HasKey(Keys::dictionary))
    return nullptr;
  CefRefPtr<CefDictionaryValue> entry = dictionary->GetDictionary(Keys::dictionary);
  if (!entry) {
    LOG(ERROR) << "Dictionary representation is unexpectedly null.";
    return nullptr;
  }
  FromCefDictionary(entry);
  return AttachPageObject(target, context, v8_accessor_name, accessor_, [&](const CefRefPtr<CefV8Value>& object) {
    object->SetValue(V8PropertyNames::status, V8_PROPERTY_ATTRIBUTE_NONE);
    AddFunctionToObject(object, V8FunctionNames::setStatusChangedCallback, handler_);
    AddFunctionToObject(object, V8FunctionNames::showSystemUI, handler_);
  });
}

void Projection::UpdateStateInDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  if (!ReplaceStateEntry(dictionary, Keys::dictionary, Keys::status, StatusValue(status_)))
    LOG(ERROR) << "Dictionary representation is unexpectedly null.";
}

bool Projection::HandleProcessMessage(CefRefPtr<CefBrowser>,
                                      CefRefPtr<CefFrame>,
                                      CefProcessId,
                                      CefRefPtr<CefProcessMessage> message) {
  if (!message || !message->GetName().Equals(SystemVideoEffectsMonitorMessageNames::stateUpdate))
    return false;
  FromCefDictionary(message->GetArgumentList()->GetDictionary(0));
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  arguments->SetDictionary(0, ToCefDictionary(status_));
  callbackExecutor().ExecuteCallbacksWithArgumentsForFunctionName(V8FunctionNames::setStatusChangedCallback, arguments);
  return true;
}

void Projection::ShowSystemUI() const {
  SendProcessMessageToBrowserProcess(CefProcessMessage::Create(SystemVideoEffectsMonitorMessageNames::showSystemUI));
}

bool Projection::ExecuteFunction(CefV8Call& call) {
  const CefString& name = call.name();
  if (name == CefString(V8FunctionNames::setStatusChangedCallback))
    return callbackExecutor().SetCallbackFunction(name, call);
  if (name == CefString(V8FunctionNames::showSystemUI)) {
    ShowSystemUI();
    return true;
  }
  return false;
}

bool Projection::GetProperty(const CefString& name, CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>& retval, CefString&) {
  if (name != CefString(V8PropertyNames::status))
    return false;
  retval = CreateSystemVideoEffectsStatusCefV8Value(status_);
  return true;
}

}  // namespace quolt
