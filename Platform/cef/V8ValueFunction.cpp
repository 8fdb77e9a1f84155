// Page functions: making handler-backed ones, calling page functions with exception capture, and
// settling promises.
#include <js/ErrorReport.h>
#include <js/Promise.h>
#include <js/ValueArray.h>

#include "Platform/cef/NativeBinding.h"
#include "Platform/cef/V8ValueImpl.h"

namespace cef_internal {

CefString V8ValueImpl::GetFunctionName() {
  CefString name;
  if (!IsFunction())
    return name;
  WithObject([&](JSContext* cx, JS::HandleObject obj) {
    JS::RootedValue value(cx);
    if (!JS_GetProperty(cx, obj, "name", &value))
      return false;
    JS::RootedValue rooted(cx, value);
    if (auto handle = Wrap(context_, rooted))
      name = handle->GetStringValue();
    return true;
  });
  return name;
}

CefRefPtr<CefV8Handler> V8ValueImpl::GetFunctionHandler() {
  return HandlerOf(object());
}

CefRefPtr<CefV8Value> V8ValueImpl::ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) {
  return ExecuteFunctionWithContext(CefV8Context::GetCurrentContext(), object, arguments);
}

CefRefPtr<CefV8Value> V8ValueImpl::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                              CefRefPtr<CefV8Value> object,
                                                              const CefV8ValueList& arguments) {
  std::shared_ptr<ContextState> state = StateOf(context);
  if (!state || !state->valid() || !IsFunction())
    return nullptr;
  if (object && !object->IsValid())
    return nullptr;
  for (const auto& argument : arguments) {
    if (!argument || !argument->IsValid())
      return nullptr;
  }
  JsEngine& engine = JsEngine::Get();
  JSContext* cx = engine.cx();
  // Called from a native callback of a running script: a rethrown exception goes back to it.
  const bool nested = engine.Entered() != nullptr || engine.Current() != nullptr;
  if (!engine.Enter(*state))
    return nullptr;
  CefRefPtr<CefV8Value> result;
  {
    JS::RootedValue function(cx, raw());
    JS::RootedValue receiver(cx, object ? Unwrap(object) : JS::ObjectValue(*state->global()));
    JS::RootedValueVector args(cx);
    bool ok = args.reserve(arguments.size());
    for (const auto& argument : arguments) {
      if (ok)
        ok = args.append(Unwrap(argument));
    }
    JS::RootedValue rval(cx);
    if (ok && JS::Call(cx, receiver, function, JS::HandleValueArray(args), &rval)) {
      result = Wrap(state.get(), rval);
    } else if (!(rethrow_ && nested)) {
      CaptureException(cx);
    } else {
      engine.NoteRethrow();
    }
  }
  engine.Exit(*state);
  return result;
}

bool V8ValueImpl::ResolvePromise(CefRefPtr<CefV8Value> value) {
  if (!IsPromise() || !JsEngine::Get().Current())
    return false;
  return WithObject([&](JSContext* cx, JS::HandleObject promise) {
    JS::RootedValue resolution(cx, value && value->IsValid() ? Unwrap(value) : JS::UndefinedValue());
    return JS::ResolvePromise(cx, promise, resolution);
  });
}

bool V8ValueImpl::RejectPromise(const CefString& errorMsg) {
  if (!IsPromise() || !JsEngine::Get().Current())
    return false;
  return WithObject([&](JSContext* cx, JS::HandleObject promise) {
    JS::RootedString message(cx, JS_NewUCStringCopyN(cx, errorMsg.c_str(), errorMsg.length()));
    JS::RootedString fileName(cx, JS_GetEmptyString(cx));
    JS::Rooted<mozilla::Maybe<JS::Value>> cause(cx, mozilla::Nothing());
    JS::RootedValue error(cx);
    if (!message || !JS::CreateError(cx, JSEXN_ERR, nullptr, fileName, 0, 0, nullptr, message, cause, &error)) {
      return false;
    }
    return JS::RejectPromise(cx, promise, error);
  });
}

}  // namespace cef_internal

using namespace cef_internal;

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
  ContextState* state = JsEngine::Get().Current();
  if (!state || !handler)
    return nullptr;
  JSContext* cx = JsEngine::Get().cx();
  JS::RootedObject function(cx, NewHandlerFunction(cx, name, std::move(handler)));
  if (!function) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  JS::RootedValue value(cx, JS::ObjectValue(*function));
  return V8ValueImpl::Wrap(state, value);
}
