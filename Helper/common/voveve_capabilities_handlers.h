// The function handlers and property accessors behind window.vUrirev's device and window members:
// vUrirev.virtualCamera, vUrirev.capabilities.camera and .microphone, vUrirev.windows.mainAppWindow
// (functions and the isFloating/isHidden properties), vUrirev.titlebar.appMode, its toolboxButton
// and vUrirev.powerMonitor. One of each serves every context of the process.
// Threading: renderer main thread only, inside page calls.
// Lifetime: owned (counted) by their VoveveCapabilities and by the page functions and objects
// made with them; they refer to the owner without a count, and once the owner has detached them
// (in its destructor) they serve nothing: functions do nothing, reads give no value, and
// assignments are refused without an exception.
#pragma once

#include "Helper/common/voveve_capabilities.h"

namespace quolt {

// What the eight have in common: the uncounted reference to their owner.
class VoveveCapabilitiesPart {
 public:
  explicit VoveveCapabilitiesPart(VoveveCapabilities* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }

 protected:
  ~VoveveCapabilitiesPart() = default;
  VoveveCapabilities* owner_;
};

// Handlers: each serves the functions of one member (its rows of voveve_functions.def) and answers
// false for any other name.
#define VOVEVE_DECLARE_HANDLER(ClassName, member)                                                                   \
  class VoveveCapabilities::ClassName final : public CefV8DirectHandler, public VoveveCapabilitiesPart {            \
   public:                                                                                                          \
    using VoveveCapabilitiesPart::VoveveCapabilitiesPart;                                                           \
    bool Call(CefV8Call& call) override { return owner_ && owner_->ServePageFunction(VoveveMember::member, call); } \
    IMPLEMENT_REFCOUNTING(ClassName);                                                                               \
  }

VOVEVE_DECLARE_HANDLER(VirtualCameraHandler, VirtualCamera);
VOVEVE_DECLARE_HANDLER(CameraHandler, Camera);
VOVEVE_DECLARE_HANDLER(MicrophoneHandler, Microphone);
VOVEVE_DECLARE_HANDLER(MainWindowHandler, MainAppWindow);

#undef VOVEVE_DECLARE_HANDLER

// Accessors: reads build a fresh value from the owner's record; assignments never throw.
#define VOVEVE_DECLARE_ACCESSOR(ClassName)                                                          \
  class VoveveCapabilities::ClassName final : public CefV8Accessor, public VoveveCapabilitiesPart { \
   public:                                                                                          \
    using VoveveCapabilitiesPart::VoveveCapabilitiesPart;                                           \
    bool Get(const CefString& name,                                                                 \
             const CefRefPtr<CefV8Value> object,                                                    \
             CefRefPtr<CefV8Value>& retval,                                                         \
             CefString& exception) override;                                                        \
    bool Set(const CefString& name,                                                                 \
             const CefRefPtr<CefV8Value> object,                                                    \
             const CefRefPtr<CefV8Value> value,                                                     \
             CefString& exception) override;                                                        \
    IMPLEMENT_REFCOUNTING(ClassName);                                                               \
  }

VOVEVE_DECLARE_ACCESSOR(MainWindowAccessor);
VOVEVE_DECLARE_ACCESSOR(TitlebarAccessor);
VOVEVE_DECLARE_ACCESSOR(ToolboxButtonAccessor);
VOVEVE_DECLARE_ACCESSOR(PowerMonitorAccessor);

#undef VOVEVE_DECLARE_ACCESSOR

}  // namespace quolt
