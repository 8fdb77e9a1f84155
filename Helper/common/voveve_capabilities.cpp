#include "Helper/common/voveve_capabilities.h"

#include "Helper/common/cef_v8_conversion.h"
#include "Helper/common/v8_utility.h"
#include "Helper/common/voveve_capabilities_handlers.h"

namespace quolt {

namespace {

constexpr auto kNone = V8_PROPERTY_ATTRIBUTE_NONE;

bool IsObject(const CefRefPtr<CefV8Value>& value) {
  return value && value->IsObject();
}

// The sub-dictionary under `key` when the dictionary has the key (null when it holds another kind).
CefRefPtr<CefDictionaryValue> SubDictionary(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key) {
  return dictionary->GetDictionary(key);
}

// An object whose listed properties are served by the accessor.
CefRefPtr<CefV8Value> AccessorObject(CefRefPtr<CefV8Accessor> accessor, std::initializer_list<const char*> names) {
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(std::move(accessor), nullptr);
  if (!object)
    return nullptr;
  for (const char* name : names)
    object->SetValue(name, kNone);
  return object;
}

}  // namespace

VoveveCapabilities::VoveveCapabilities(CefRefPtr<CefDictionaryValue> dictionary, ProjectionList projections)
    : state_(dictionary ? dictionary->Copy(false) : nullptr),
      mainWindowAccessor_(new MainWindowAccessor(this)),
      titlebarAccessor_(new TitlebarAccessor(this)),
      toolboxButtonAccessor_(new ToolboxButtonAccessor(this)),
      powerMonitorAccessor_(new PowerMonitorAccessor(this)),
      projections_(std::move(projections)) {
  for (const VoveveFunctionRow& row : kVoveveFunctionRows) {
    if (row.member != VoveveMember::TopLevel)
      functionHandlers_[static_cast<std::size_t>(row.function)] = new FunctionHandler(this, row.function);
  }
}

VoveveCapabilities::~VoveveCapabilities() {
  // Page functions may keep the handlers beyond this object: from now on they serve nothing.
  for (const CefRefPtr<FunctionHandler>& handler : functionHandlers_) {
    if (handler)
      handler->Detach();
  }
  mainWindowAccessor_->Detach();
  titlebarAccessor_->Detach();
  toolboxButtonAccessor_->Detach();
  powerMonitorAccessor_->Detach();
}

void VoveveCapabilities::AttachFunctions(const CefRefPtr<CefV8Value>& object, VoveveMember member) {
  if (!IsObject(object))
    return;
  for (const VoveveFunctionRow& row : VoveveFunctionsOf(member)) {
    CefRefPtr<CefV8Handler> handler = functionHandlers_[static_cast<std::size_t>(row.function)];
    if (!handler)
      handler = new TopLevelFunctionHandler(this, row.function);
    AddFunctionToObject(object, row.name, handler);
  }
}

CefRefPtr<CefV8Value> VoveveCapabilities::CreateCefV8ObjectInContext(CefRefPtr<CefV8Context> context) {
  if (CefRefPtr<CefV8Value> existing = VoveveCapabilitiesV8ObjectForContext(context))
    return existing;
  if (!context || !context->IsValid() || !context->Enter())
    return nullptr;
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  if (object && state_) {
    BuildMembers(object, context);
    objects_.emplace(context, object);
  }
  context->Exit();
  return object;
}

void VoveveCapabilities::BuildMembers(const CefRefPtr<CefV8Value>& object, const CefRefPtr<CefV8Context>& context) {
  const auto setIfValue = [&](const char* name, const CefRefPtr<CefV8Value>& value) {
    if (value)
      object->SetValue(name, value, kNone);
  };
  if (state_->HasKey(AppVersion::dictionaryKey)) {
    setIfValue(versionAccessorName,
               CreateVersionV8ObjectFromDictionary(SubDictionary(state_, AppVersion::dictionaryKey)));
  }
  setIfValue(apiVersionAccessorName, CreateApiVersionV8Object());
  if (state_->HasKey(AppCapabilities::dictionaryKey)) {
    setIfValue(appCapabilitiesAccessorName,
               CreateAppCapabilitiesV8ObjectFromDictionary(SubDictionary(state_, AppCapabilities::dictionaryKey)));
  }
  if (state_->HasKey(AppWindows::dictionaryKey)) {
    setIfValue(appWindowsAccessorName,
               CreateAppWindowsV8ObjectFromDictionary(SubDictionary(state_, AppWindows::dictionaryKey)));
  }
  if (state_->HasKey(VirtualCamera::dictionaryKey)) {
    setIfValue(virtualCameraAccessorName,
               CreateVirtualCameraV8ObjectFromDictionary(SubDictionary(state_, VirtualCamera::dictionaryKey)));
  }
  if (state_->HasKey(PowerMonitor::dictionaryKey)) {
    setIfValue(powerMonitorAccessorName,
               CreatePowerMonitorV8ObjectFromDictionary(SubDictionary(state_, PowerMonitor::dictionaryKey)));
  }
  AttachFunctions(object, VoveveMember::TopLevel);
  if (state_->HasKey(Titlebar::dictionaryKey)) {
    const Titlebar titlebar(SubDictionary(state_, Titlebar::dictionaryKey));
    titlebar_.appMode = titlebar.appMode;
    titlebar_.toolboxButton = titlebar.toolboxButton;
  }
  setIfValue(titlebarAccessorName, CreateTitlebarV8Object());
  for (const auto& projection : projections_)
    projection->AttachToValueFromDictionary(object, state_, context);
}

CefRefPtr<CefV8Value> VoveveCapabilities::CreateVersionV8ObjectFromDictionary(
    CefRefPtr<CefDictionaryValue> dictionary) {
  CefRefPtr<CefV8Value> version = ToCEFV8Object(dictionary);
  if (!IsObject(version))
    return nullptr;
  if (CefRefPtr<CefV8Value> api = CreateApiVersionV8Object())
    version->SetValue(apiMemberName, api, kNone);
  return version;
}

CefRefPtr<CefV8Value> VoveveCapabilities::CreateApiVersionV8Object() {
  return ToCEFV8Object(apiVersion_.ToCefDictionary());
}

CefRefPtr<CefV8Value> VoveveCapabilities::CreateAppCapabilitiesV8ObjectFromDictionary(
    CefRefPtr<CefDictionaryValue> dictionary) {
  AppCapabilities capabilities;
  capabilities.FromCefDictionary(dictionary);
  appCapabilities_ = capabilities;
  CefRefPtr<CefV8Value> object = ToCEFV8Object(dictionary);
  if (IsObject(object)) {
    AttachFunctions(object->GetValue(Camera::dictionaryKey), VoveveMember::Camera);
    AttachFunctions(object->GetValue(Microphone::dictionaryKey), VoveveMember::Microphone);
  }
  return object;
}

CefRefPtr<CefV8Value> VoveveCapabilities::CreateAppWindowsV8ObjectFromDictionary(
    CefRefPtr<CefDictionaryValue> dictionary) {
  appWindows_ = AppWindows(dictionary);
  CefRefPtr<CefV8Value> object = ToCEFV8Object(dictionary);
  if (IsObject(object) && object->GetValue(MainAppWindow::dictionaryKey)) {
    object->DeleteValue(MainAppWindow::dictionaryKey);
    CefRefPtr<CefV8Value> mainWindow =
        AccessorObject(mainWindowAccessor_, {MainAppWindow::isFloatingKey, MainAppWindow::isHiddenKey});
    AttachFunctions(mainWindow, VoveveMember::MainAppWindow);
    if (mainWindow)
      object->SetValue(MainAppWindow::dictionaryKey, mainWindow, kNone);
  }
  return object;
}

CefRefPtr<CefV8Value> VoveveCapabilities::CreateVirtualCameraV8ObjectFromDictionary(
    CefRefPtr<CefDictionaryValue> dictionary) {
  VirtualCamera camera;
  camera.FromCefDictionary(dictionary);
  virtualCamera_ = camera;
  CefRefPtr<CefV8Value> object = ToCEFV8Object(dictionary);
  AttachFunctions(object, VoveveMember::VirtualCamera);
  return object;
}

CefRefPtr<CefV8Value> VoveveCapabilities::CreatePowerMonitorV8ObjectFromDictionary(
    CefRefPtr<CefDictionaryValue> dictionary) {
  powerMonitor_ = PowerMonitor(dictionary);
  return AccessorObject(powerMonitorAccessor_,
                        {PowerMonitor::powerMethodKey, PowerMonitor::powerStateKey, PowerMonitor::lockStateKey});
}

CefRefPtr<CefV8Value> VoveveCapabilities::CreateTitlebarV8Object() {
  CefRefPtr<CefV8Value> titlebar = AccessorObject(titlebarAccessor_, {Titlebar::appModeKey});
  CefRefPtr<CefV8Value> toolboxButton = AccessorObject(
      toolboxButtonAccessor_, {ToolboxButton::isEnabledKey, ToolboxButton::tooltipKey, ToolboxButton::infoKey});
  if (titlebar && toolboxButton)
    titlebar->SetValue(ToolboxButton::dictionaryKey, toolboxButton, kNone);
  return titlebar;
}

CefRefPtr<CefV8Value> VoveveCapabilities::VoveveCapabilitiesV8ObjectForContext(CefRefPtr<CefV8Context> context) {
  if (!context)
    return nullptr;
  for (const auto& [key, object] : objects_) {
    if (key && key->IsSame(context))
      return object;
  }
  return nullptr;
}

CefRefPtr<CefV8Value> VoveveCapabilities::VoveveCapabilitiesV8ChildObjectForContext(CefRefPtr<CefV8Context> context,
                                                                                    const CefString& name) {
  CefRefPtr<CefV8Value> object = VoveveCapabilitiesV8ObjectForContext(std::move(context));
  if (!IsObject(object) || !object->HasValue(name))
    return nullptr;
  return object->GetValue(name);
}

CefRefPtr<CefV8Value> VoveveCapabilities::AppCapabilitiesV8ObjectForContext(CefRefPtr<CefV8Context> context) {
  return VoveveCapabilitiesV8ChildObjectForContext(std::move(context), appCapabilitiesAccessorName);
}

CefRefPtr<CefV8Value> VoveveCapabilities::VirtualCameraV8ObjectForContext(CefRefPtr<CefV8Context> context) {
  return VoveveCapabilitiesV8ChildObjectForContext(std::move(context), virtualCameraAccessorName);
}

}  // namespace quolt
