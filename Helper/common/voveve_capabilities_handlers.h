// The function handlers and property accessors behind window.vUrirev: a handler per function (made for
// its row of voveve_functions.def), the accessors of vUrirev.windows.mainAppWindow's isFloating/isHidden,
// vUrirev.titlebar.appMode, its toolboxButton and vUrirev.powerMonitor. A member's function handler and
// each accessor serve every context of the process; vUrirev's own functions get theirs with each object.
// Threading: renderer main thread only, inside page calls.
// Lifetime: owned (counted) by their VoveveCapabilities and by the page functions and objects
// made with them; they refer to the owner without a count, and once the owner has detached them
// (in its destructor) they serve nothing: functions do nothing, reads give no value, and
// assignments are refused without an exception. The handlers of vUrirev's own functions are held only by
// their page functions and keep the owner counted.
#pragma once

#include "Helper/common/voveve_capabilities.h"

namespace quolt {

// What the function handlers and accessors have in common: the uncounted reference to their owner.
class VoveveCapabilitiesPart {
 public:
  explicit VoveveCapabilitiesPart(VoveveCapabilities* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }

 protected:
  ~VoveveCapabilitiesPart() = default;
  VoveveCapabilities* owner_;
};

// A function of a device or window member, made for its row of voveve_functions.def: a call goes straight
// to the row's case, without reading the name it was made with.
class VoveveCapabilities::FunctionHandler final : public CefV8DirectHandler, public VoveveCapabilitiesPart {
 public:
  FunctionHandler(VoveveCapabilities* owner, VoveveFunction function)
      : VoveveCapabilitiesPart(owner), function_(function) {}
  bool Call(CefV8Call& call) override { return owner_ && owner_->ServePageFunction(function_, call); }

 private:
  const VoveveFunction function_;
  IMPLEMENT_REFCOUNTING(FunctionHandler);
};

// A function of vUrirev itself, made for its row: it keeps its owner counted, as vUrirev's own functions
// always have (the owner is never detached from them).
class VoveveCapabilities::TopLevelFunctionHandler final : public CefV8DirectHandler {
 public:
  TopLevelFunctionHandler(CefRefPtr<VoveveCapabilities> owner, VoveveFunction function)
      : owner_(std::move(owner)), function_(function) {}
  bool Call(CefV8Call& call) override { return owner_->ServePageFunction(function_, call); }

 private:
  const CefRefPtr<VoveveCapabilities> owner_;
  const VoveveFunction function_;
  IMPLEMENT_REFCOUNTING(TopLevelFunctionHandler);
};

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
