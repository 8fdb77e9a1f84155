// State updates of VoveveCapabilities: each browser report refreshes the stored state, the native
// record, the vUrirev objects of every live context and the callbacks of what changed.
#include "Helper/common/cef_v8_conversion.h"
#include "Helper/common/function_identifier.h"
#include "Helper/common/voveve_capabilities.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

using Names = VoveveCapabilitiesMessageNames;

// The mended road for a report whose argument is not a dictionary: dropped, nothing changes.
bool DropUnlessDictionary(const CefRefPtr<CefDictionaryValue>& dictionary, const char* messageName) {
  if (dictionary)
    return false;
  LOG(ERROR) << "Dropped process message '" << messageName << "': expected a dictionary.";
  return true;
}

bool CanEnter(const CefRefPtr<CefV8Context>& context) {
  return context && context->IsValid() && context->Enter();
}

// Replaces `name` on an object; other kinds of value are left alone.
void ReplaceMember(const CefRefPtr<CefV8Value>& object, const char* name, const CefRefPtr<CefV8Value>& value) {
  if (!object || !object->IsObject() || !value)
    return;
  if (object->HasValue(name))
    object->DeleteValue(name);
  object->SetValue(name, value, V8_PROPERTY_ATTRIBUTE_NONE);
}

void RunAll(std::vector<JavaScriptCallback>& callbacks) {
  for (JavaScriptCallback& callback : callbacks)
    callback.Execute();
}

}  // namespace

void VoveveCapabilities::StoreSubDictionary(const char* key, const CefRefPtr<CefDictionaryValue>& dictionary) {
  if (!state_)
    return;
  state_->Remove(key);
  state_->SetDictionary(key, dictionary);
}

template <class Rewrite>
void VoveveCapabilities::ForEachLiveObject(Rewrite&& rewrite) {
  // A snapshot: a rewrite may reach page code, which must not invalidate the walk.
  std::vector<CefRefPtr<CefV8Context>> contexts;
  contexts.reserve(objects_.size());
  for (const auto& entry : objects_)
    contexts.push_back(entry.first);
  for (const CefRefPtr<CefV8Context>& context : contexts) {
    if (!context || !context->IsValid()) {
      objects_.erase(context);
      continue;
    }
    if (!context->Enter())
      continue;
    rewrite(context);
    context->Exit();
  }
}

void VoveveCapabilities::PrepareCallbacks(const std::string& registryName,
                                          const std::function<CefRefPtr<CefV8Value>()>& makeArgument,
                                          CallbackList& toRun) const {
  for (JavaScriptCallback& callback : JavaScriptCallbacksForFunctionIdentifier(registryName)) {
    if (!CanEnter(callback.context))
      continue;
    if (makeArgument) {
      if (CefRefPtr<CefV8Value> argument = makeArgument())
        callback.arguments.push_back(argument);
    }
    callback.context->Exit();
    toRun.push_back(std::move(callback));
  }
}

void VoveveCapabilities::RunCallbacksWithString(const char* registryName, const CefString& argument) {
  CallbackList toRun;
  PrepareCallbacks(
      registryName, [&] { return CefV8Value::CreateString(argument); }, toRun);
  RunAll(toRun);
}

void VoveveCapabilities::RunCallbacksWithoutArguments(const char* registryName) {
  CallbackList toRun;
  PrepareCallbacks(registryName, nullptr, toRun);
  RunAll(toRun);
}

void VoveveCapabilities::UpdateCefV8ObjectFromDictionary(CefRefPtr<CefDictionaryValue> dictionary,
                                                         CefRefPtr<CefV8Context> context) {
  if (DropUnlessDictionary(dictionary, Names::updateVUrirev))
    return;
  if (auto sub = dictionary->GetDictionary(AppCapabilities::dictionaryKey))
    UpdateAppCapabilitiesFromDictionary(sub);
  if (auto sub = dictionary->GetDictionary(AppWindows::dictionaryKey))
    UpdateAppWindowsFromDictionary(sub);
  if (auto sub = dictionary->GetDictionary(VirtualCamera::dictionaryKey))
    UpdateVirtualCameraFromDictionary(sub);
  if (auto sub = dictionary->GetDictionary(Titlebar::dictionaryKey))
    UpdateTitlebarFromDictionary(sub, context);
  if (auto sub = dictionary->GetDictionary(PowerMonitor::dictionaryKey))
    UpdatePowerMonitorFromDictionary(sub, context);
}

void VoveveCapabilities::UpdateAppCapabilitiesFromDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  if (DropUnlessDictionary(dictionary, Names::reportAppCapabilities))
    return;
  AppCapabilities capabilities;
  capabilities.FromCefDictionary(dictionary);
  StoreSubDictionary(AppCapabilities::dictionaryKey, dictionary);
  CallbackList toRun;
  if (capabilities.camera.authorization != appCapabilities_.camera.authorization) {
    UpdateAppCapabilitiesV8ChildObjectWithState(
        capabilities.camera.authorization, Camera::dictionaryKey, CaptureDevice::authorizationKey,
        FunctionIdentifier::Internal::setCameraAuthorizationChangeCallback, toRun);
  }
  if (capabilities.microphone.authorization != appCapabilities_.microphone.authorization) {
    UpdateAppCapabilitiesV8ChildObjectWithState(
        capabilities.microphone.authorization, Microphone::dictionaryKey, CaptureDevice::authorizationKey,
        FunctionIdentifier::Internal::setMicrophoneAuthorizationChangeCallback, toRun);
  }
  appCapabilities_ = capabilities;
  RunAll(toRun);
}

void VoveveCapabilities::UpdateAppCapabilitiesV8ChildObjectWithState(const CaptureDeviceState& state,
                                                                     const char* childName,
                                                                     const char* propertyName,
                                                                     const char* registryName,
                                                                     CallbackList& toRun) {
  ForEachLiveObject([&](const CefRefPtr<CefV8Context>& context) {
    UpdateAppCapabilitiesV8ChildObjectWithState(state, childName, propertyName, context);
  });
  PrepareCallbacks(
      registryName, [&] { return ToCEFV8Object(state.ToCefDictionary()); }, toRun);
}

void VoveveCapabilities::UpdateAppCapabilitiesV8ChildObjectWithState(const CaptureDeviceState& state,
                                                                     const char* childName,
                                                                     const char* propertyName,
                                                                     const CefRefPtr<CefV8Context>& context) {
  CefRefPtr<CefV8Value> capabilities = AppCapabilitiesV8ObjectForContext(context);
  if (!capabilities || !capabilities->IsObject())
    return;
  ReplaceMember(capabilities->GetValue(childName), propertyName, ToCEFV8Object(state.ToCefDictionary()));
}

void VoveveCapabilities::UpdateAppWindowsFromDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  if (DropUnlessDictionary(dictionary, Names::reportAppWindows))
    return;
  const AppWindows windows(dictionary);
  StoreSubDictionary(AppWindows::dictionaryKey, dictionary);
  if (windows.mainAppWindow.isHidden != appWindows_.mainAppWindow.isHidden) {
    ExecuteSetMainAppWindowIsHiddenChangedCallbacks(windows.mainAppWindow.isHidden);
  }
  appWindows_ = windows;
}

void VoveveCapabilities::ExecuteSetMainAppWindowIsHiddenChangedCallbacks(bool isHidden) {
  CallbackList toRun;
  PrepareCallbacks(
      FunctionIdentifier::setMainAppWindowIsHiddenChangedCallback, [&] { return CefV8Value::CreateBool(isHidden); },
      toRun);
  RunAll(toRun);
  // Also without any is-hidden callback: a page may listen only for the window being hidden.
  if (isHidden)
    ReportMainAppWindowWasHidden();
}

void VoveveCapabilities::UpdateVirtualCameraMember(const char* name,
                                                   const CefRefPtr<CefV8Value>& value,
                                                   const CefRefPtr<CefV8Context>& context) {
  ReplaceMember(VirtualCameraV8ObjectForContext(context), name, value);
}

void VoveveCapabilities::UpdateVirtualCameraFromDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  if (DropUnlessDictionary(dictionary, Names::reportVirtualCamera))
    return;
  VirtualCamera camera;
  camera.FromCefDictionary(dictionary);
  StoreSubDictionary(VirtualCamera::dictionaryKey, dictionary);
  CallbackList toRun;
  if (camera.state != virtualCamera_.state) {
    const auto makeState = [&] { return ToCEFV8Object(camera.state.ToCefDictionary()); };
    ForEachLiveObject([&](const CefRefPtr<CefV8Context>& context) {
      UpdateVirtualCameraMember(VirtualCameraState::dictionaryKey, makeState(), context);
    });
    PrepareCallbacks(FunctionIdentifier::setStateChangeCallback, makeState, toRun);
  }
  if (camera.clients != virtualCamera_.clients) {
    const auto makeClients = [&] { return ToCEFV8Array(ToCefListValue(camera.clients)); };
    ForEachLiveObject([&](const CefRefPtr<CefV8Context>& context) {
      UpdateVirtualCameraMember(VirtualCamera::clientsKey, makeClients(), context);
    });
    PrepareCallbacks(FunctionIdentifier::setClientsChangeCallback, makeClients, toRun);
  }
  if (camera.clientsKnown != virtualCamera_.clientsKnown) {
    ForEachLiveObject([&](const CefRefPtr<CefV8Context>& context) {
      UpdateVirtualCameraMember(VirtualCamera::clientsKnownKey, CefV8Value::CreateBool(camera.clientsKnown), context);
    });
  }
  virtualCamera_ = camera;
  RunAll(toRun);
}

void VoveveCapabilities::UpdateTitlebarFromDictionary(CefRefPtr<CefDictionaryValue> dictionary,
                                                      CefRefPtr<CefV8Context> /*context*/) {
  const Titlebar titlebar(dictionary);
  StoreSubDictionary(Titlebar::dictionaryKey, dictionary);
  titlebar_.appMode = titlebar.appMode;
  titlebar_.toolboxButton = titlebar.toolboxButton;
}

void VoveveCapabilities::UpdatePowerMonitorFromDictionary(CefRefPtr<CefDictionaryValue> dictionary,
                                                          CefRefPtr<CefV8Context> context) {
  if (DropUnlessDictionary(dictionary, Names::reportPowerMonitor))
    return;
  const PowerMonitor monitor(dictionary);
  StoreSubDictionary(PowerMonitor::dictionaryKey, dictionary);
  if (monitor.powerMethod != powerMonitor_.powerMethod)
    ReportPowerMethodChanged(monitor.powerMethod, context);
  if (monitor.powerState != powerMonitor_.powerState)
    ReportPowerStateChanged(monitor.powerState, context);
  if (monitor.lockState != powerMonitor_.lockState)
    ReportLockStateChanged(monitor.lockState, context);
  powerMonitor_ = monitor;
}

bool VoveveCapabilities::UpdateAppModeInDictionary(AppMode mode) {
  if (!state_ || state_->GetType(Titlebar::dictionaryKey) != VTYPE_DICTIONARY)
    return false;
  CefRefPtr<CefDictionaryValue> titlebar = state_->GetDictionary(Titlebar::dictionaryKey);
  if (!titlebar || !titlebar->HasKey(Titlebar::appModeKey))
    return false;
  return titlebar->SetInt(Titlebar::appModeKey, static_cast<std::int32_t>(mode));
}

}  // namespace quolt
