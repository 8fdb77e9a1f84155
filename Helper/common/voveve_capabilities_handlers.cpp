#include "Helper/common/voveve_capabilities_handlers.h"

#include "Helper/common/function_identifier.h"

namespace quolt {

namespace {

bool Is(const CefString& name, const char* candidate) {
  return name == CefString(candidate);
}

}  // namespace

bool VoveveCapabilities::ServePageFunction(VoveveFunction function, CefV8Call& call) {
  switch (function) {
#define VOVEVE_CALLBACK_SETTER(member, name, registry) \
  case VoveveFunction::member##_##name:                \
    return ExecuteSetCallbackFunction(registry, call);
#define VOVEVE_FUNCTION(member, name, action) \
  case VoveveFunction::member##_##name:       \
    action;                                   \
    return true;
#include "Helper/common/voveve_functions.def"
  }
  return false;
}

void VoveveCapabilities::ResizeMainAppWindow(CefV8Call& call) {
  if (call.argumentCount() < 2) {
    call.exception() = "Missing arguments. Pass two values.";
    return;
  }
  const CefV8ValueView width = call.argument(0);
  const CefV8ValueView height = call.argument(1);
  if (!width.IsInt() || !height.IsInt()) {
    call.exception() = "Invalid arguments. Pass two integers.";
    return;
  }
  // Sizes go as given: the browser process clamps them.
  MainAppWindow::ResizeTo(CefSize(width.GetIntValue(), height.GetIntValue()));
}

bool VoveveCapabilities::MainWindowAccessor::Get(const CefString& name,
                                                 const CefRefPtr<CefV8Value> /*object*/,
                                                 CefRefPtr<CefV8Value>& retval,
                                                 CefString& /*exception*/) {
  if (!owner_)
    return false;
  const MainAppWindow& window = owner_->appWindows_.mainAppWindow;
  if (Is(name, MainAppWindow::isFloatingKey)) {
    retval = CefV8Value::CreateBool(window.isFloating);
  } else if (Is(name, MainAppWindow::isHiddenKey)) {
    retval = CefV8Value::CreateBool(window.isHidden);
  } else {
    return false;
  }
  return true;
}

bool VoveveCapabilities::MainWindowAccessor::Set(const CefString& name,
                                                 const CefRefPtr<CefV8Value> /*object*/,
                                                 const CefRefPtr<CefV8Value> value,
                                                 CefString& /*exception*/) {
  if (!owner_ || !value || !value->IsBool())
    return false;
  MainAppWindow& window = owner_->appWindows_.mainAppWindow;
  const bool flag = value->GetBoolValue();
  if (Is(name, MainAppWindow::isFloatingKey)) {
    window.isFloating = flag;
    MainAppWindow::SetIsFloatingTo(flag);
  } else if (Is(name, MainAppWindow::isHiddenKey)) {
    window.isHidden = flag;
    MainAppWindow::SetIsHiddenTo(flag);
  } else {
    return false;
  }
  return true;
}

bool VoveveCapabilities::TitlebarAccessor::Get(const CefString& name,
                                               const CefRefPtr<CefV8Value> /*object*/,
                                               CefRefPtr<CefV8Value>& retval,
                                               CefString& /*exception*/) {
  if (!owner_ || !Is(name, Titlebar::appModeKey))
    return false;
  retval = CefV8Value::CreateString(StringForAppMode(owner_->titlebar_.appMode));
  return true;
}

bool VoveveCapabilities::TitlebarAccessor::Set(const CefString& name,
                                               const CefRefPtr<CefV8Value> /*object*/,
                                               const CefRefPtr<CefV8Value> value,
                                               CefString& /*exception*/) {
  if (!owner_ || !Is(name, Titlebar::appModeKey) || !value || !value->IsString())
    return false;
  const std::optional<AppMode> mode = AppModeFromString(value->GetStringValue().ToString());
  if (!mode)
    return true;
  owner_->UpdateAppModeInDictionary(*mode);
  owner_->titlebar_.appMode = *mode;
  owner_->titlebar_.SendTitlebarUpdate();
  Titlebar::AppModeChanged(*mode);
  return true;
}

bool VoveveCapabilities::ToolboxButtonAccessor::Get(const CefString& name,
                                                    const CefRefPtr<CefV8Value> /*object*/,
                                                    CefRefPtr<CefV8Value>& retval,
                                                    CefString& /*exception*/) {
  if (!owner_)
    return false;
  const ToolboxButton& button = owner_->titlebar_.toolboxButton;
  if (Is(name, ToolboxButton::isEnabledKey)) {
    retval = CefV8Value::CreateBool(button.isEnabled);
  } else if (Is(name, ToolboxButton::tooltipKey)) {
    retval = CefV8Value::CreateString(button.tooltip);
  } else if (Is(name, ToolboxButton::infoKey)) {
    retval = CefV8Value::CreateString(button.info);
  } else {
    return false;
  }
  return true;
}

bool VoveveCapabilities::ToolboxButtonAccessor::Set(const CefString& name,
                                                    const CefRefPtr<CefV8Value> /*object*/,
                                                    const CefRefPtr<CefV8Value> value,
                                                    CefString& /*exception*/) {
  if (!owner_ || !value)
    return false;
  ToolboxButton& button = owner_->titlebar_.toolboxButton;
  if (Is(name, ToolboxButton::isEnabledKey) && value->IsBool()) {
    button.isEnabled = value->GetBoolValue();
  } else if (Is(name, ToolboxButton::tooltipKey) && value->IsString()) {
    button.tooltip = value->GetStringValue().ToString();
  } else if (Is(name, ToolboxButton::infoKey) && value->IsString()) {
    button.info = value->GetStringValue().ToString();
  } else {
    return false;
  }
  owner_->titlebar_.SendTitlebarUpdate();
  return true;
}

bool VoveveCapabilities::PowerMonitorAccessor::Get(const CefString& name,
                                                   const CefRefPtr<CefV8Value> /*object*/,
                                                   CefRefPtr<CefV8Value>& retval,
                                                   CefString& /*exception*/) {
  if (!owner_)
    return false;
  const PowerMonitor& monitor = owner_->powerMonitor_;
  if (Is(name, PowerMonitor::powerMethodKey)) {
    retval = CefV8Value::CreateString(PowerMethodToString(monitor.powerMethod));
  } else if (Is(name, PowerMonitor::powerStateKey)) {
    retval = CefV8Value::CreateString(PowerStateToString(monitor.powerState));
  } else if (Is(name, PowerMonitor::lockStateKey)) {
    retval = CefV8Value::CreateString(LockStateToString(monitor.lockState));
  } else {
    return false;
  }
  return true;
}

bool VoveveCapabilities::PowerMonitorAccessor::Set(const CefString& /*name*/,
                                                   const CefRefPtr<CefV8Value> /*object*/,
                                                   const CefRefPtr<CefV8Value> /*value*/,
                                                   CefString& /*exception*/) {
  return false;  // read-only
}

}  // namespace quolt
