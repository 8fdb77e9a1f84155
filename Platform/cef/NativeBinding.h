// Script objects bound to native code: page functions that call a CefV8Handler and objects whose
// declared properties call a CefV8Accessor. Internal to the script layer.
// Threading: renderer thread only.
#pragma once

#include "Platform/cef/JsEngine.h"

namespace cef_internal {

// A function named `name` that calls the handler; null on failure.
JSObject* NewHandlerFunction(JSContext* cx, const CefString& name, CefRefPtr<CefV8Handler> handler);
// The handler behind a function made by NewHandlerFunction, else null.
CefRefPtr<CefV8Handler> HandlerOf(JSObject* function);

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
