// WindowOverlayProjection: window.vUrirev.windowOverlay, through which a page asks the browser
// process to draw cursors over a window or a screen and switches the overlay's debug mode. It only
// forwards requests: it takes no browser message and keeps no state in the state dictionary. The
// debug flag is one value for the whole process.
// Threading: renderer main thread only, inside browser-layer callbacks.
// Lifetime: counted; owned by VoveveCapabilities for the process's life (see VoveveProjectionObject
// for its handler and accessor).
#pragma once

#include "Helper/common/projection_values.h"
#include "Helper/common/voveve_projection_object.h"

namespace quolt {

class WindowOverlayProjection final : public VoveveProjectionObject {
 public:
  using WindowOverlayHandler = ProjectionHandler<WindowOverlayProjection>;
  using WindowOverlayAccessor = ProjectionAccessor<WindowOverlayProjection>;

  static constexpr const char* v8_accessor_name = "windowOverlay";
  struct V8FunctionNames {
    static constexpr const char* drawCursors = "drawCursors";
  };
  struct V8PropertyNames {
    static constexpr const char* debugIsEnabled = "debugIsEnabled";
  };

  WindowOverlayProjection();
  ~WindowOverlayProjection() override;

  // Declines every message.
  bool HandleProcessMessage(CefRefPtr<CefBrowser>,
                            CefRefPtr<CefFrame>,
                            CefProcessId,
                            CefRefPtr<CefProcessMessage>) override {
    return false;
  }
  CefRefPtr<CefV8Value> AttachToValueFromDictionary(CefRefPtr<CefV8Value> target,
                                                    CefRefPtr<CefDictionaryValue> dictionary,
                                                    CefRefPtr<CefV8Context> context) override;
  void UpdateStateInDictionary(CefRefPtr<CefDictionaryValue>) override {}

  // drawCursors (target ID, cursors, target): checked, then sent; true for that name whatever the
  // checks found, false for any other.
  bool DrawCursors(CefV8Call& call);
  // A boolean is sent and then kept (whether or not the send succeeded); anything else throws.
  bool SetDebugIsEnabled(CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value> value, CefString& exception);
  bool debugIsEnabled() const { return debugIsEnabled_; }

  // Page calls (through the handler and the accessor).
  bool ExecuteFunction(CefV8Call& call) { return DrawCursors(call); }
  bool GetProperty(const CefString& name, CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval, CefString&);
  bool SetProperty(const CefString& name,
                   CefRefPtr<CefV8Value> object,
                   CefRefPtr<CefV8Value> value,
                   CefString& exception);

 private:
  bool debugIsEnabled_ = false;
  CefRefPtr<WindowOverlayAccessor> accessor_;
  CefRefPtr<WindowOverlayHandler> handler_;
  IMPLEMENT_REFCOUNTING(WindowOverlayProjection);
};

}  // namespace quolt
