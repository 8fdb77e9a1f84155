// WindowPropertiesHandler: the renderer's mirror of the window properties of every browser the
// process hosts. It installs on each script context a getter per property, a setter per settable
// property and a change-callback setter per watchable one (plus `injectVovevePropertyDefinitions`
// and `setPreferredInitialConfig`), applies the browser process's "WindowProperties.StateUpdate"
// and calls the change callbacks of the contexts of the browser whose properties changed. A page's
// set goes to the browser process as "WindowProperties.SetProperty" and is kept locally only once
// the message has left.
// Threading: renderer main thread only (render-process callbacks and page calls).
// Lifetime: counted. The renderer application owns one per process, made from the first browser's
// initial state; page functions of live contexts hold it too. The change callbacks it keeps hold
// page values and go with their context (RemoveCallbacksForContext of the callback registry, called
// when a context is released) or with the handler.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "Helper/common/voveve_projection_object.h"
#include "Helper/renderer/functions/window_properties.h"
#include "Helper/renderer/window_function_groups.h"
#include "Platform/cef/CefV8Call.h"

namespace quolt {

class WindowPropertiesHandler final : public VoveveProjectionObject,
                                      public WindowPropertiesFunctions,
                                      public CefV8DirectHandler {
 public:
  static constexpr const char* kInjectFunctionName = "injectVovevePropertyDefinitions";
  static constexpr const char* kPreferredInitialConfigFunctionName = "setPreferredInitialConfig";

  // Keeps a copy of the initial state's "windowProperties" entry; logs when there is none.
  explicit WindowPropertiesHandler(CefRefPtr<CefDictionaryValue> initialState);

  void IncrementBrowserRefCount(int browserId) override;
  // Forgets the browser's record once its count is back to zero (or when it was never counted).
  void DecrementBrowserRefCount(int browserId) override;

  // Installs the window functions on `target` (the context's global) from the stored state, the
  // same as the three-argument form.
  void AttachToValueFromDictionary(CefRefPtr<CefV8Value> target, CefRefPtr<CefV8Context> context) override;
  // Drops the change callbacks registered in a released context.
  void RemoveCallbacksForContext(CefRefPtr<CefV8Context> context) override {
    callbackExecutor().RemoveCallbacksForContext(std::move(context));
  }

  // VoveveProjectionObject. The target, or null when nothing was installed.
  CefRefPtr<CefV8Value> AttachToValueFromDictionary(CefRefPtr<CefV8Value> target,
                                                    CefRefPtr<CefDictionaryValue> dictionary,
                                                    CefRefPtr<CefV8Context> context) override;
  // The handler writes no state back.
  void UpdateStateInDictionary(CefRefPtr<CefDictionaryValue> /*dictionary*/) override {}
  // Consumes "WindowProperties.StateUpdate" whose first argument is a dictionary.
  bool HandleProcessMessage(CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            CefProcessId source_process,
                            CefRefPtr<CefProcessMessage> message) override;

  // Every function this handler installs.
  bool Call(CefV8Call& call) override;

  // Defines every property of the table as a `window` property over its getter and setter; the
  // call answers true.
  bool InjectVovevePropertyDefinitions(CefV8Call& call);

  // The named property as a page value (an object with "x" and "y" for the centre); null for a
  // name outside the table. Needs an entered context.
  static CefRefPtr<CefV8Value> GetWindowPropertyValueAsV8(const WindowProperties& properties, const std::string& name);
  // Whether a page value fits the kind; otherwise false with the reason in `exception`.
  static bool ValidateV8ValueType(CefRefPtr<CefV8Value> value, PropertyType type, CefString& exception);
  // Stores a page value in the named field; false (nothing stored) when it does not fit.
  static bool SetWindowPropertyValueFromV8(WindowProperties& properties,
                                           const std::string& name,
                                           CefRefPtr<CefV8Value> value);

  // Inspection for tests: the browser's record and count, when it has one.
  const WindowProperties* PropertiesOf(std::int32_t browserId) const;
  std::int32_t RefCountOf(std::int32_t browserId) const;
  CefRefPtr<CefDictionaryValue> stateDictionary() const { return state_dictionary_; }

 private:
  // The record of the browser, made with defaults (and a warning) when it has none yet.
  WindowProperties& RecordForPageCall(std::int32_t browserId);
  bool ExecuteGetter(const std::string& name, std::int32_t browserId, CefV8Call& call);
  bool ExecuteCallbackSetter(const std::string& name, CefV8Call& call);
  bool ExecuteSetter(const std::string& name, std::int32_t browserId, CefV8Call& call);
  // Calls the callbacks registered under `registryName` whose context belongs to the browser.
  void RunChangeCallbacks(std::int32_t browserId, const std::string& registryName, const CefRefPtr<CefValue>& value);

  CefRefPtr<CefDictionaryValue> state_dictionary_;
  std::unordered_map<std::int32_t, WindowProperties> window_properties_;
  std::unordered_map<std::int32_t, std::int32_t> browser_ref_counts_;
  IMPLEMENT_REFCOUNTING(WindowPropertiesHandler);
};

}  // namespace quolt
