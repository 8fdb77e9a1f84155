// EventProxyProjection: window.vUrirev.eventProxy, the general event channel between the web
// applications and the browser process. handleEvent checks a page event against the event schema
// and forwards it; setEventEmitterCallback registers the page functions that receive the events the
// browser process emits, and main frames report to the browser process whether they listen.
// Threading: renderer main thread only, inside browser-layer callbacks.
// Lifetime: counted; owned by VoveveCapabilities for the process's life (see VoveveProjectionObject
// for its handler and accessor). It keeps no state besides the emitter callbacks.
#pragma once

#include "Helper/common/projection_values.h"
#include "Helper/common/voveve_projection_object.h"

namespace quolt {

class EventProxyProjection final : public VoveveProjectionObject {
 public:
  using EventProxyHandler = ProjectionHandler<EventProxyProjection>;
  using EventProxyAccessor = ProjectionAccessor<EventProxyProjection>;

  static constexpr const char* v8_accessor_name = "eventProxy";
  struct V8FunctionNames {
    static constexpr const char* handleEvent = "handleEvent";
    static constexpr const char* setEventEmitterCallback = "setEventEmitterCallback";
  };

  EventProxyProjection();
  ~EventProxyProjection() override;

  // Takes "EventProxy.Message.EmitEvent" only (whatever it holds).
  bool HandleProcessMessage(CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            CefProcessId source_process,
                            CefRefPtr<CefProcessMessage> message) override;
  CefRefPtr<CefV8Value> AttachToValueFromDictionary(CefRefPtr<CefV8Value> target,
                                                    CefRefPtr<CefDictionaryValue> dictionary,
                                                    CefRefPtr<CefV8Context> context) override;
  void UpdateStateInDictionary(CefRefPtr<CefDictionaryValue>) override {}

  // Runs every emitter callback with the message's one event dictionary.
  void HandleEmitEventMessage(CefRefPtr<CefProcessMessage> message);
  // handleEvent (event): checked, then sent; true for that name whatever the checks found.
  bool HandleEvent(CefV8Call& call);
  // A function is added; null removes every emitter callback of every context. Readiness is then
  // reported through the calling main frame and, after a removal, through the main frame of every
  // context that lost its emitter.
  bool SetEventEmitterCallback(CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value> callback, CefString& exception);
  // Tells the browser process whether a main frame listens; other frames send nothing.
  static void ReportEmitterReady(CefRefPtr<CefFrame> frame, bool ready);

  // Page calls (through the handler and the accessor, which serves no property).
  bool ExecuteFunction(CefV8Call& call);
  bool GetProperty(const CefString&, CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>&, CefString&) { return false; }
  bool SetProperty(const CefString&, CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>, CefString&) { return false; }

 private:
  CefRefPtr<EventProxyAccessor> accessor_;
  CefRefPtr<EventProxyHandler> handler_;
  IMPLEMENT_REFCOUNTING(EventProxyProjection);
};

}  // namespace quolt
