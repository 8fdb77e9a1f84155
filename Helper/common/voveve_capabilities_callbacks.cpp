// vUrirev's top-level functions, its callback list, the release of a context, the reports that run
// page callbacks, and the offering of browser messages to the projections.

#include "Helper/common/cef_v8_conversion.h"
#include "Helper/common/function_identifier.h"
#include "Helper/common/voveve_capabilities.h"

namespace quolt {

bool VoveveCapabilities::ExecuteSetCallbackFunction(const std::string& registryName, CefV8Call& call) {
  const bool registered = ApplyCallbackSetterArguments(registryName, nullptr, call, call.exception(), callbacks_);
  if (registered && registryName == FunctionIdentifier::setClientsChangeCallback && virtualCamera_.clientsKnown) {
    // A new clients callback learns the list known now at once.
    JavaScriptCallback first = callbacks_.back();
    if (first.context && first.context->IsValid() && first.context->Enter()) {
      first.arguments.push_back(ToCEFV8Array(ToCefListValue(virtualCamera_.clients)));
      first.context->Exit();
      first.Execute();
    }
  }
  return true;
}

std::vector<JavaScriptCallback> VoveveCapabilities::JavaScriptCallbacksForFunctionIdentifier(
    const std::string& identifier) const {
  return JavaScriptCallbacksForFunctionName(identifier, callbacks_);
}

void VoveveCapabilities::RemoveJavaScriptCallbacksForFunctionIdentifier(const std::string& identifier) {
  quolt::RemoveJavaScriptCallbacksForFunctionIdentifier(identifier, callbacks_);
}

void VoveveCapabilities::RemoveJavaScriptCallbacksForContext(CefRefPtr<CefV8Context> context) {
  quolt::RemoveJavaScriptCallbacksForContext(std::move(context), callbacks_);
}

CefRefPtr<CefV8Context> VoveveCapabilities::RegisteredContextForSameContext(CefRefPtr<CefV8Context> context) {
  if (!context)
    return nullptr;
  for (const auto& entry : objects_) {
    if (entry.first && entry.first->IsSame(context))
      return entry.first;
  }
  return nullptr;
}

bool VoveveCapabilities::RemoveCefV8ObjectFromContext(CefRefPtr<CefV8Context> context) {
  CefRefPtr<CefV8Context> key = RegisteredContextForSameContext(context);
  if (!key)
    key = context;
  RemoveJavaScriptCallbacksForContext(context);
  for (const auto& projection : projections_)
    projection->callbackExecutor().RemoveCallbacksForContext(context);
  return objects_.erase(key) > 0;
}

void VoveveCapabilities::ReportTitlebarButtonClicked() {
  RunCallbacksWithoutArguments(FunctionIdentifier::setTitlebarButtonClickedCallback);
}

void VoveveCapabilities::ReportTitlebarToolboxButtonClicked() {
  RunCallbacksWithoutArguments(FunctionIdentifier::setTitlebarToolboxButtonClickedCallback);
}

void VoveveCapabilities::ReportMainAppWindowWasHidden() {
  RunCallbacksWithoutArguments(FunctionIdentifier::setMainAppWindowWasHiddenCallback);
}

// The string arguments below are made in each callback's own context, so a report reaches every
// context even when the frame it was addressed to has none.
void VoveveCapabilities::ReportTitlebarModeSelectionChanged(CefRefPtr<CefDictionaryValue> dictionary,
                                                            CefRefPtr<CefV8Context> /*context*/) {
  if (auto mode = AppModeFromCefDictionary(dictionary)) {
    RunCallbacksWithString(FunctionIdentifier::setTitlebarModeSelectionChangedCallback, StringForAppMode(*mode));
  }
}

void VoveveCapabilities::ReportPowerMethodChanged(PowerMethod method, CefRefPtr<CefV8Context> /*context*/) {
  RunCallbacksWithString(FunctionIdentifier::setPowerMethodChangedCallback, PowerMethodToString(method));
}

void VoveveCapabilities::ReportPowerStateChanged(PowerState state, CefRefPtr<CefV8Context> /*context*/) {
  RunCallbacksWithString(FunctionIdentifier::setPowerStateChangedCallback, PowerStateToString(state));
}

void VoveveCapabilities::ReportLockStateChanged(LockState state, CefRefPtr<CefV8Context> /*context*/) {
  RunCallbacksWithString(FunctionIdentifier::setLockStateChangedCallback, LockStateToString(state));
}

bool VoveveCapabilities::HandleProcessMessage(CefRefPtr<CefBrowser> browser,
                                              CefRefPtr<CefFrame> frame,
                                              CefProcessId source_process,
                                              CefRefPtr<CefProcessMessage> message) {
  for (const auto& projection : projections_) {
    if (projection->HandleProcessMessage(browser, frame, source_process, message)) {
      projection->UpdateStateInDictionary(state_);
      return true;
    }
  }
  return false;
}

}  // namespace quolt
