// VoveveProjectionObject: a native object that adds one member to window.vUrirev, keeps the piece
// of browser state that member shows, takes the browser messages that update it and writes its
// state back into the shared state dictionary. VoveveCapabilities owns its projections and offers
// them contexts, messages and context releases in list order.
// ProjectionHandler and ProjectionAccessor serve a projection's page functions and properties.
// Threading: renderer main thread only. Lifetime: counted; the concrete class supplies the count.
// A projection owns (counts) its handler and accessor; they point back without a count and are
// detached in the projection's destructor, after which page functions do nothing, reads give no
// value and assignments are refused without an exception. Page objects and functions of live
// contexts keep the handler and accessor, never the projection.
#pragma once

#include <functional>

#include "Helper/common/javascript_callback.h"
#include "Helper/common/process_message_handler.h"
#include "Platform/cef/CefV8Call.h"

namespace quolt {

class VoveveProjectionObject : public CefProcessMessageHandler, public virtual CefBaseRefCounted {
 public:
  // Adds the projection's page object to `target` (the vUrirev object being built) from its own
  // entry of the state dictionary; the attached object, or null when none was attached.
  virtual CefRefPtr<CefV8Value> AttachToValueFromDictionary(CefRefPtr<CefV8Value> target,
                                                            CefRefPtr<CefDictionaryValue> dictionary,
                                                            CefRefPtr<CefV8Context> context) = 0;
  // Writes the projection's state under its own key of the shared state dictionary.
  virtual void UpdateStateInDictionary(CefRefPtr<CefDictionaryValue> dictionary) = 0;

  // The page callbacks registered through the projection's functions, of every context.
  V8CallbackExecutor& callbackExecutor() { return callbackExecutor_; }

 protected:
  ~VoveveProjectionObject() override = default;

  // Inside `context`: makes the page object (served by `accessor`), lets `defineMembers` add its
  // members in their order, and sets it on `target` under `name` as an ordinary member. Null when
  // the context cannot be entered or the object cannot be made.
  static CefRefPtr<CefV8Value> AttachPageObject(const CefRefPtr<CefV8Value>& target,
                                                const CefRefPtr<CefV8Context>& context,
                                                const char* name,
                                                const CefRefPtr<CefV8Accessor>& accessor,
                                                const std::function<void(const CefRefPtr<CefV8Value>&)>& defineMembers);
  // Replaces the entry `key` of the stored state with a new dictionary holding `value` under
  // `valueKey`. False, writing nothing, when the stored state has no entry `key`.
  static bool ReplaceStateEntry(const CefRefPtr<CefDictionaryValue>& dictionary,
                                const char* key,
                                const char* valueKey,
                                const CefRefPtr<CefValue>& value);
  // Runs every callback registered under `registryName` with the one argument `value`.
  void RunCallbacksWith(const char* registryName, const CefRefPtr<CefValue>& value);

 private:
  V8CallbackExecutor callbackExecutor_;
};

// Forwards page calls to `Projection::ExecuteFunction(CefV8Call&)` (same contract as Call).
template <class Projection>
class ProjectionHandler final : public CefV8DirectHandler {
 public:
  explicit ProjectionHandler(Projection* projection) : projection_(projection) {}
  void Detach() { projection_ = nullptr; }
  bool Call(CefV8Call& call) override { return projection_ && projection_->ExecuteFunction(call); }

 private:
  Projection* projection_;
  IMPLEMENT_REFCOUNTING(ProjectionHandler);
};

// Forwards property reads and assignments to `Projection::GetProperty` and `SetProperty`.
template <class Projection>
class ProjectionAccessor final : public CefV8Accessor {
 public:
  explicit ProjectionAccessor(Projection* projection) : projection_(projection) {}
  void Detach() { projection_ = nullptr; }
  bool Get(const CefString& name,
           const CefRefPtr<CefV8Value> object,
           CefRefPtr<CefV8Value>& retval,
           CefString& exception) override {
    return projection_ && projection_->GetProperty(name, object, retval, exception);
  }
  bool Set(const CefString& name,
           const CefRefPtr<CefV8Value> object,
           const CefRefPtr<CefV8Value> value,
           CefString& exception) override {
    return projection_ && projection_->SetProperty(name, object, value, exception);
  }

 private:
  Projection* projection_;
  IMPLEMENT_REFCOUNTING(ProjectionAccessor);
};

}  // namespace quolt
