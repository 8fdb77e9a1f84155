// Page callbacks: JavaScriptCallback is one stored call (page function, its context, receiver and
// leading arguments); V8CallbackExecutor is a registry of them by function identifier, filled by
// callback setters and run when a browser message brings new values.
// Threading: renderer main thread only. Callbacks may register or remove callbacks while a round
// runs: a round works on a copy of the records it started with.
#pragma once

#include <string>
#include <vector>

#include "Platform/cef/CefV8.h"
#include "Platform/cef/CefV8Call.h"

namespace quolt {

struct JavaScriptCallback {
  std::string identifier;
  CefRefPtr<CefV8Value> function;
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefV8Value> receiver;  // may be null
  CefV8ValueList arguments;

  // Calls the function in its context; null when the context is gone or the function threw (the
  // exception is then logged).
  CefRefPtr<CefV8Value> Execute();
};

class V8CallbackExecutor {
 public:
  // Serves a callback setter with a handler's Execute signature: a function registers it for the
  // current context, null removes every callback of that name; anything else is refused with an
  // exception text. Always true.
  bool SetCallbackFunction(const CefString& name,
                           CefRefPtr<CefV8Value> object,
                           const CefV8ValueList& arguments,
                           CefRefPtr<CefV8Value>& retval,
                           CefString& exception);
  // The same for a direct call: the call's receiver is kept with the function, the exception text
  // is the call's.
  bool SetCallbackFunction(const CefString& name, CefV8Call& call);
  // Forgets the callbacks of a context (and those without one); a null context forgets nothing.
  void RemoveCallbacksForContext(CefRefPtr<CefV8Context> context);
  // Runs every callback registered under the identifier, each with the list's values converted in
  // its own context (a null list gives no arguments).
  void ExecuteCallbacksWithArgumentsForFunctionName(const std::string& identifier, CefRefPtr<CefListValue> arguments);

  const std::vector<JavaScriptCallback>& callbacks() const { return callbacks_; }

 private:
  std::vector<JavaScriptCallback> callbacks_;
};

std::vector<JavaScriptCallback> JavaScriptCallbacksForFunctionName(const std::string& identifier,
                                                                   const std::vector<JavaScriptCallback>& callbacks);
void RemoveJavaScriptCallbacksForFunctionIdentifier(const std::string& identifier,
                                                    std::vector<JavaScriptCallback>& callbacks);
void RemoveJavaScriptCallbacksForContext(CefRefPtr<CefV8Context> context, std::vector<JavaScriptCallback>& callbacks);

// The steps every callback setter shares: no argument and an argument that is neither a function
// nor null are refused with their exception texts; a function is appended for the current
// context (true is returned then); null removes every record of the identifier.
bool ApplyCallbackSetterArguments(const std::string& identifier,
                                  CefRefPtr<CefV8Value> receiver,
                                  const CefV8ValueList& arguments,
                                  CefString& exception,
                                  std::vector<JavaScriptCallback>& callbacks);
// The same steps over a direct call's arguments (the function kept through a counted handle).
bool ApplyCallbackSetterArguments(const std::string& identifier,
                                  CefRefPtr<CefV8Value> receiver,
                                  const CefV8Call& call,
                                  CefString& exception,
                                  std::vector<JavaScriptCallback>& callbacks);

}  // namespace quolt
