// Properties, elements and keys of page objects, and objects with native accessors.
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsfriendapi.h>

#include "Platform/cef/NativeBinding.h"
#include "Platform/cef/V8ValueImpl.h"

namespace cef_internal {

namespace {

unsigned ToFlags(CefV8Value::PropertyAttribute attribute) {
  unsigned flags = 0;
  if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)) flags |= JSPROP_ENUMERATE;
  if (attribute & V8_PROPERTY_ATTRIBUTE_READONLY) flags |= JSPROP_READONLY;
  if (attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE) flags |= JSPROP_PERMANENT;
  return flags;
}

}  // namespace

bool V8ValueImpl::HasValue(const CefString& key) {
  bool found = false;
  return WithObject([&](JSContext* cx, JS::HandleObject obj) {
           return JS_HasUCProperty(cx, obj, key.c_str(), key.length(), &found);
         }) && found;
}

bool V8ValueImpl::HasValue(int index) {
  bool found = false;
  return index >= 0 &&
         WithObject([&](JSContext* cx, JS::HandleObject obj) {
           return JS_HasElement(cx, obj, static_cast<uint32_t>(index), &found);
         }) &&
         found;
}

bool V8ValueImpl::DeleteValue(const CefString& key) {
  JS::ObjectOpResult result;
  return WithObject([&](JSContext* cx, JS::HandleObject obj) {
           return JS_DeleteUCProperty(cx, obj, key.c_str(), key.length(), result);
         }) && result.ok();
}

bool V8ValueImpl::DeleteValue(int index) {
  JS::ObjectOpResult result;
  return index >= 0 &&
         WithObject([&](JSContext* cx, JS::HandleObject obj) {
           return JS_DeleteElement(cx, obj, static_cast<uint32_t>(index), result);
         }) &&
         result.ok();
}

CefRefPtr<CefV8Value> V8ValueImpl::GetValue(const CefString& key) {
  CefRefPtr<CefV8Value> out;
  WithObject([&](JSContext* cx, JS::HandleObject obj) {
    JS::RootedValue value(cx);
    if (!JS_GetUCProperty(cx, obj, key.c_str(), key.length(), &value)) return false;
    out = Wrap(context_, value);
    return true;
  });
  return out;
}

CefRefPtr<CefV8Value> V8ValueImpl::GetValue(int index) {
  CefRefPtr<CefV8Value> out;
  if (index < 0) return out;
  WithObject([&](JSContext* cx, JS::HandleObject obj) {
    JS::RootedValue value(cx);
    if (!JS_GetElement(cx, obj, static_cast<uint32_t>(index), &value)) return false;
    out = Wrap(context_, value);
    return true;
  });
  return out;
}

bool V8ValueImpl::SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) {
  if (!value || !value->IsValid()) return false;
  return WithObject([&](JSContext* cx, JS::HandleObject obj) {
    JS::RootedValue v(cx, Unwrap(value));
    return JS_DefineUCProperty(cx, obj, key.c_str(), key.length(), v, ToFlags(attribute));
  });
}

bool V8ValueImpl::SetValue(int index, CefRefPtr<CefV8Value> value) {
  if (index < 0 || !value || !value->IsValid()) return false;
  return WithObject([&](JSContext* cx, JS::HandleObject obj) {
    JS::RootedValue v(cx, Unwrap(value));
    return JS_SetElement(cx, obj, static_cast<uint32_t>(index), v);
  });
}

bool V8ValueImpl::SetValue(const CefString& key, PropertyAttribute attribute) {
  JSObject* obj = object();
  if (!obj || !AccessorOf(obj)) return false;
  return WithObject([&](JSContext* cx, JS::HandleObject holder) {
    JS::RootedObject getter(cx);
    JS::RootedObject setter(cx);
    if (!MakeAccessorFunctions(cx, holder, key, !(attribute & V8_PROPERTY_ATTRIBUTE_READONLY), &getter, &setter)) {
      return false;
    }
    return JS_DefineUCProperty(cx, holder, key.c_str(), key.length(), getter, setter,
                               ToFlags(attribute) & ~JSPROP_READONLY);
  });
}

bool V8ValueImpl::GetKeys(std::vector<CefString>& keys) {
  keys.clear();
  return WithObject([&](JSContext* cx, JS::HandleObject obj) {
    JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
    if (!JS_Enumerate(cx, obj, &ids)) return false;
    keys.reserve(ids.length());
    for (size_t i = 0; i < ids.length(); ++i) {
      JS::RootedValue id(cx);
      if (ids[i].isSymbol()) continue;
      if (!JS_IdToValue(cx, ids[i], &id)) return false;
      JS::RootedString str(cx, JS::ToString(cx, id));
      if (!str) return false;
      keys.emplace_back();
      if (!CopyString(cx, str, keys.back())) return false;
    }
    return true;
  });
}

}  // namespace cef_internal

using namespace cef_internal;

CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                               CefRefPtr<CefV8Interceptor> interceptor) {
  ContextState* state = JsEngine::Get().Current();
  if (!state || interceptor) return nullptr;
  JSContext* cx = JsEngine::Get().cx();
  JS::RootedObject obj(cx, accessor ? NewAccessorObject(cx, std::move(accessor)) : JS_NewPlainObject(cx));
  if (!obj) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  JS::RootedValue value(cx, JS::ObjectValue(*obj));
  return V8ValueImpl::Wrap(state, value);
}
