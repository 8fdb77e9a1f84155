// Properties, elements and keys of page objects, and objects with native accessors.
#include <limits>

#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/experimental/TypedData.h>
#include <jsfriendapi.h>

#include "Platform/cef/NativeBinding.h"
#include "Platform/cef/V8ValueImpl.h"

namespace cef_internal {

namespace {

unsigned ToFlags(CefV8Value::PropertyAttribute attribute) {
  unsigned flags = 0;
  if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM))
    flags |= JSPROP_ENUMERATE;
  if (attribute & V8_PROPERTY_ATTRIBUTE_READONLY)
    flags |= JSPROP_READONLY;
  if (attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE)
    flags |= JSPROP_PERMANENT;
  return flags;
}

// The count of indexed elements a typed array or a string object lists among its keys, known
// without listing them; 0 for other objects.
std::size_t IndexedLength(JSContext* cx, JS::HandleObject obj) {
  if (JS_IsTypedArrayObject(obj))
    return JS_GetTypedArrayLength(obj);
  js::ESClass kind = js::ESClass::Other;
  if (!JS::GetBuiltinClass(cx, obj, &kind)) {
    JS_ClearPendingException(cx);
    return 0;
  }
  if (kind != js::ESClass::String)
    return 0;
  JS::RootedValue length(cx);  // a string object's own length, which no script can change
  if (!JS_GetProperty(cx, obj, "length", &length) || !length.isInt32() || length.toInt32() < 0) {
    JS_ClearPendingException(cx);
    return 0;
  }
  return static_cast<std::size_t>(length.toInt32());
}

}  // namespace

bool V8ValueImpl::HasValue(const CefString& key) {
  bool found = false;
  return WithObject([&](JSContext* cx, JS::HandleObject obj) {
           return JS_HasUCProperty(cx, obj, key.c_str(), key.length(), &found);
         }) &&
         found;
}

bool V8ValueImpl::HasValue(int index) {
  bool found = false;
  return index >= 0 && WithObject([&](JSContext* cx, JS::HandleObject obj) {
           return JS_HasElement(cx, obj, static_cast<uint32_t>(index), &found);
         }) &&
         found;
}

bool V8ValueImpl::DeleteValue(const CefString& key) {
  JS::ObjectOpResult result;
  return WithObject([&](JSContext* cx, JS::HandleObject obj) {
           return JS_DeleteUCProperty(cx, obj, key.c_str(), key.length(), result);
         }) &&
         result.ok();
}

bool V8ValueImpl::DeleteValue(int index) {
  JS::ObjectOpResult result;
  return index >= 0 && WithObject([&](JSContext* cx, JS::HandleObject obj) {
           return JS_DeleteElement(cx, obj, static_cast<uint32_t>(index), result);
         }) &&
         result.ok();
}

CefRefPtr<CefV8Value> V8ValueImpl::GetValue(const CefString& key) {
  CefRefPtr<CefV8Value> out;
  WithObject([&](JSContext* cx, JS::HandleObject obj) {
    JS::RootedValue value(cx);
    if (!JS_GetUCProperty(cx, obj, key.c_str(), key.length(), &value))
      return false;
    out = Wrap(context_, value);
    return true;
  });
  return out;
}

CefRefPtr<CefV8Value> V8ValueImpl::GetValue(int index) {
  CefRefPtr<CefV8Value> out;
  if (index < 0)
    return out;
  WithObject([&](JSContext* cx, JS::HandleObject obj) {
    JS::RootedValue value(cx);
    if (!JS_GetElement(cx, obj, static_cast<uint32_t>(index), &value))
      return false;
    out = Wrap(context_, value);
    return true;
  });
  return out;
}

bool V8ValueImpl::SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) {
  if (!value || !value->IsValid())
    return false;
  return WithObject([&](JSContext* cx, JS::HandleObject obj) {
    JS::RootedValue v(cx, Unwrap(value));
    return JS_DefineUCProperty(cx, obj, key.c_str(), key.length(), v, ToFlags(attribute));
  });
}

bool V8ValueImpl::SetValue(int index, CefRefPtr<CefV8Value> value) {
  if (index < 0 || !value || !value->IsValid())
    return false;
  return WithObject([&](JSContext* cx, JS::HandleObject obj) {
    JS::RootedValue v(cx, Unwrap(value));
    return JS_SetElement(cx, obj, static_cast<uint32_t>(index), v);
  });
}

bool V8ValueImpl::SetValue(const CefString& key, PropertyAttribute attribute) {
  JSObject* obj = object();
  if (!obj || !AccessorOf(obj))
    return false;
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
  bool exceeded = false;
  return GetKeysWithinLimit(keys, std::numeric_limits<std::size_t>::max(), exceeded);
}

bool V8ValueImpl::GetKeysWithinLimit(std::vector<CefString>& keys, std::size_t limit, bool& exceeded) {
  keys.clear();
  exceeded = false;
  return WithObject([&](JSContext* cx, JS::HandleObject obj) {
    if (IndexedLength(cx, obj) > limit) {
      exceeded = true;
      return true;
    }
    JS::RootedIdVector ids(cx);
    if (!js::GetPropertyKeys(cx, obj, 0, &ids))
      return false;  // enumerable, inherited, no symbols
    if (ids.length() > limit) {
      exceeded = true;
      return true;
    }
    keys.reserve(ids.length());
    JS::RootedValue id(cx);
    JS::RootedString str(cx);
    for (size_t i = 0; i < ids.length(); ++i) {
      if (ids[i].isSymbol())
        continue;
      if (!JS_IdToValue(cx, ids[i], &id))
        return false;
      str = JS::ToString(cx, id);
      if (!str)
        return false;
      keys.emplace_back();
      if (!CopyString(cx, str, keys.back()))
        return false;
    }
    return true;
  });
}

}  // namespace cef_internal

using namespace cef_internal;

CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                               CefRefPtr<CefV8Interceptor> interceptor) {
  ContextState* state = JsEngine::Get().Current();
  if (!state || interceptor)
    return nullptr;
  JSContext* cx = JsEngine::Get().cx();
  JS::RootedObject obj(cx, accessor ? NewAccessorObject(cx, std::move(accessor)) : JS_NewPlainObject(cx));
  if (!obj) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  JS::RootedValue value(cx, JS::ObjectValue(*obj));
  return V8ValueImpl::Wrap(state, value);
}
