// VoveveProjectionObject: a native object that adds one member to window.vUrirev, keeps the piece
// of browser state that member shows, takes the browser messages that update it and writes its
// state back into the shared state dictionary. VoveveCapabilities owns its projections and offers
// them contexts, messages and context releases in list order.
// Threading: renderer main thread only. Lifetime: counted; the concrete class supplies the count.
#pragma once

#include "Helper/common/javascript_callback.h"
#include "Helper/common/process_message_handler.h"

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

 private:
  V8CallbackExecutor callbackExecutor_;
};

}  // namespace quolt
