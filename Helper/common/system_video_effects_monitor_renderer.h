// SystemVideoEffectsMonitorProjection: window.vUrirev.systemVideoEffectsMonitor, the camera's
// system video-effect flags as the browser process reports them, a callback for their updates and
// a request to show the system's interface for them.
// Threading: renderer main thread only, inside browser-layer callbacks.
// Lifetime: counted; owned by VoveveCapabilities for the process's life (see VoveveProjectionObject
// for its handler and accessor).
#pragma once

#include "Helper/common/projection_values.h"
#include "Helper/common/voveve_projection_object.h"

namespace quolt {

// A new page object with the five flags as booleans, in their fixed order.
CefRefPtr<CefV8Value> CreateSystemVideoEffectsStatusCefV8Value(const SystemVideoEffectsStatus& status);

class SystemVideoEffectsMonitorProjection final : public VoveveProjectionObject {
 public:
  using SystemVideoEffectsMonitorHandler = ProjectionHandler<SystemVideoEffectsMonitorProjection>;
  using SystemVideoEffectsMonitorAccessor = ProjectionAccessor<SystemVideoEffectsMonitorProjection>;

  static constexpr const char* v8_accessor_name = "systemVideoEffectsMonitor";
  struct V8PropertyNames {
    static constexpr const char* status = "status";
  };
  struct V8FunctionNames {
    static constexpr const char* setStatusChangedCallback = "setStatusChangedCallback";
    static constexpr const char* showSystemUI = "showSystemUI";
  };

  SystemVideoEffectsMonitorProjection();
  ~SystemVideoEffectsMonitorProjection() override;

  bool HandleProcessMessage(CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            CefProcessId source_process,
                            CefRefPtr<CefProcessMessage> message) override;
  CefRefPtr<CefV8Value> AttachToValueFromDictionary(CefRefPtr<CefV8Value> target,
                                                    CefRefPtr<CefDictionaryValue> dictionary,
                                                    CefRefPtr<CefV8Context> context) override;
  void UpdateStateInDictionary(CefRefPtr<CefDictionaryValue> dictionary) override;

  // Loads the status from a "SystemVideoEffects.Key.State" entry; an incomplete one changes nothing.
  void FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  void ShowSystemUI() const;
  const SystemVideoEffectsStatus& status() const { return status_; }

  // Page calls (through the handler and the accessor).
  bool ExecuteFunction(CefV8Call& call);
  bool GetProperty(const CefString& name, CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval, CefString&);
  bool SetProperty(const CefString&, CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>, CefString&) { return false; }

 private:
  SystemVideoEffectsStatus status_;
  CefRefPtr<SystemVideoEffectsMonitorAccessor> accessor_;
  CefRefPtr<SystemVideoEffectsMonitorHandler> handler_;
  IMPLEMENT_REFCOUNTING(SystemVideoEffectsMonitorProjection);
};

}  // namespace quolt
