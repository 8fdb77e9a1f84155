// Script objects bound to native code: page functions that call a CefV8Handler (a CefV8DirectHandler
// through DirectCall, without counted references) and objects whose declared properties call a
// CefV8Accessor. Internal to the script layer.
// Threading: renderer thread only.
#pragma once

#include <jsfriendapi.h>

#include "Platform/cef/JsEngine.h"

namespace cef_internal {

// Reserved slots of a handler function: its holder and the holder's data.
constexpr size_t kHandlerHolderSlot = 0;
constexpr size_t kHandlerDataSlot = 1;

// A function named `name` that calls the handler; null on failure.
JSObject* NewHandlerFunction(JSContext* cx, const CefString& name, CefRefPtr<CefV8Handler> handler);
// The handler behind a function made by NewHandlerFunction, else null.
CefRefPtr<CefV8Handler> HandlerOf(JSObject* function);

// Throws an Error with the whole text as its message (an embedded NUL included).
void ThrowError(JSContext* cx, const CefString& message);

// The native data of a function made by NewHandlerFunction: its second slot holds the data itself, which
// its holder in the first slot keeps alive as long as the function.
inline NativeData* DataOfHandlerCallee(JSObject* callee) {
  return static_cast<NativeData*>(js::GetFunctionNativeReserved(callee, kHandlerDataSlot).toPrivate());
}

// The calls of a CefV8DirectHandler: from the page (the native of its functions) and through its
// counted Execute.
struct DirectCall {
  static bool Run(JSContext* cx, unsigned argc, JS::Value* vp);
  static bool Adapt(CefV8DirectHandler& handler,
                    const CefString& name,
                    const CefRefPtr<CefV8Value>& object,
                    const CefV8ValueList& arguments,
                    CefRefPtr<CefV8Value>& retval,
                    CefString& exception);

 private:
  static CefV8Call& Fill(CefV8Call& call,
                         const CefString& name,
                         const JS::Value* arguments,
                         std::size_t count,
                         const JS::Value* receiver,
                         JS::Value* result,
                         CefString& exception,
                         ContextState* state);
};

// A plain object that carries an accessor for the properties declared on it.
JSObject* NewAccessorObject(JSContext* cx, CefRefPtr<CefV8Accessor> accessor);
CefRefPtr<CefV8Accessor> AccessorOf(JSObject* object);
// The getter and (when writable) setter functions of one accessor-backed property of `holder`.
bool MakeAccessorFunctions(JSContext* cx,
                           JS::HandleObject holder,
                           const CefString& name,
                           bool writable,
                           JS::MutableHandleObject getter,
                           JS::MutableHandleObject setter);

}  // namespace cef_internal
