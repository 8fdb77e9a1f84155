#include "Helper/common/login_item_installer_renderer.h"

#include "Helper/common/v8_utility.h"
#include "Helper/common/voveve_value_support.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {
using Keys = LoginItemInstallerKeys;
using Names = LoginItemInstallerMessageNames;
using Projection = LoginItemInstallerProjection;
}  // namespace

Projection::LoginItemInstallerProjection()
    : accessor_(new LoginItemInstallerAccessor(this)), handler_(new LoginItemInstallerHandler(this)) {}

Projection::~LoginItemInstallerProjection() {
  handler_->Detach();
  accessor_->Detach();
}

void Projection::FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  if (!dictionary) {
    LOG(ERROR) << "Failed to update from empty dictionary representation.";
    return;
  }
  // A status of another kind is dropped with a log line, as one out of range is: the status stays.
  if (HasEntryOfType(dictionary, Keys::status, VTYPE_INT))
    status_ = LoginItemInstallerStatusFromRaw(dictionary->GetInt(Keys::status), status_);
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
    AddFunctionToObject(object, V8FunctionNames::install, handler_);
    AddFunctionToObject(object, V8FunctionNames::uninstall, handler_);
  });
}

void Projection::UpdateStateInDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  CefRefPtr<CefValue> status = CefValue::Create();
  status->SetInt(static_cast<std::int32_t>(status_));
  if (!ReplaceStateEntry(dictionary, Keys::dictionary, Keys::status, status))
    LOG(ERROR) << "Dictionary representation is unexpectedly null.";
}

bool Projection::HandleProcessMessage(CefRefPtr<CefBrowser>,
                                      CefRefPtr<CefFrame>,
                                      CefProcessId,
                                      CefRefPtr<CefProcessMessage> message) {
  if (!message || !message->GetName().Equals(Names::stateUpdate))
    return false;
  FromCefDictionary(message->GetArgumentList()->GetDictionary(0));
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  arguments->SetString(0, ToString(status_));
  callbackExecutor().ExecuteCallbacksWithArgumentsForFunctionName(V8FunctionNames::setStatusChangedCallback, arguments);
  return true;
}

void Projection::Install() const {
  SendProcessMessageToBrowserProcess(CefProcessMessage::Create(Names::install));
}

void Projection::Uninstall() const {
  SendProcessMessageToBrowserProcess(CefProcessMessage::Create(Names::uninstall));
}

bool Projection::ExecuteFunction(CefV8Call& call) {
  const CefString& name = call.name();
  if (name == CefString(V8FunctionNames::setStatusChangedCallback))
    return callbackExecutor().SetCallbackFunction(name, call);
  if (name == CefString(V8FunctionNames::install)) {
    Install();
  } else if (name == CefString(V8FunctionNames::uninstall)) {
    Uninstall();
  } else {
    return false;
  }
  return true;
}

bool Projection::GetProperty(const CefString& name, CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>& retval, CefString&) {
  if (name != CefString(V8PropertyNames::status))
    return false;
  retval = CefV8Value::CreateString(ToString(status_));
  return true;
}

}  // namespace quolt
