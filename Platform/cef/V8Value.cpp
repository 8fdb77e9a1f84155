// Making page values and reading their kind and primitive content.
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/Conversions.h>
#include <js/Date.h>
#include <js/HeapAPI.h>
#include <js/Promise.h>
#include <jsfriendapi.h>

#include "Platform/cef/V8ValueImpl.h"

namespace cef_internal {

HandleFreeList::~HandleFreeList() {
  while (head)
    ::operator delete(std::exchange(head, head->next));
}

V8ValueImpl* V8ValueImpl::MakeNew(ContextState* state, JS::Value value) {
  return new V8ValueImpl(state, value);
}

void V8ValueImpl::RegisterNurseryValue() {
  JS::HeapValuePostWriteBarrier(&value_, JS::UndefinedValue(), value_);
}

void V8ValueImpl::UnregisterNurseryValue() {
  JS::HeapValuePostWriteBarrier(&value_, value_, JS::UndefinedValue());
}

bool V8ValueImpl::ReleaseShared() const {
  if (!DropReference())
    return false;
  if (JsEngine::OnEngineThread()) {
    const_cast<V8ValueImpl*>(this)->Dispose();
  } else {
    RendererThreadReleases::Post(&DisposeOnRendererThread, this);
  }
  return true;
}

void V8ValueImpl::Free() {
  delete this;
}

void V8ValueImpl::Invalidate() {
  if (context_)
    context_->Detach(this);
  context_ = nullptr;
  ForgetValue();
}

void V8ValueImpl::Trace(JSTracer* trc) {
  if (value_.isGCThing())
    JS::TraceRoot(trc, &value_, "CefV8Value");
}

CefRefPtr<CefV8Value> V8ValueImpl::WrapInCurrent(JS::HandleValue value) {
  return Wrap(JsEngine::Get().Current(), value);
}

JSObject* V8ValueImpl::object() const {
  if (!const_cast<V8ValueImpl*>(this)->IsValid())
    return nullptr;
  const JS::Value v = raw();
  return v.isObject() ? &v.toObject() : nullptr;
}

namespace {

JSContext* Cx() {
  return JsEngine::Get().cx();
}

bool IsNegativeZero(double d) {
  return d == 0 && std::signbit(d);
}

}  // namespace

bool IsIntNumber(const JS::Value& v) {
  if (v.isInt32())
    return true;
  if (!v.isNumber())
    return false;
  const double d = v.toNumber();
  return d >= std::numeric_limits<std::int32_t>::min() && d <= std::numeric_limits<std::int32_t>::max() &&
         std::trunc(d) == d && !IsNegativeZero(d);
}

bool IsUIntNumber(const JS::Value& v) {
  if (!v.isNumber())
    return false;
  const double d = v.toNumber();
  return d >= 0 && d <= std::numeric_limits<std::uint32_t>::max() && std::trunc(d) == d && !IsNegativeZero(d);
}

CefString StringOf(const JS::Value& v) {
  if (!v.isString())
    return {};
  JSContext* cx = Cx();
  JS::RootedString str(cx, v.toString());
  CefString text;
  if (!CopyString(cx, str, text))
    JS_ClearPendingException(cx);
  return text;
}

JSString* NewStringOf(const CefString& value) {
  JSContext* cx = Cx();
  JSString* str = JS_NewUCStringCopyN(cx, value.c_str(), value.length());
  if (!str)
    JS_ClearPendingException(cx);
  return str;
}

bool V8ValueImpl::IsUndefined() {
  return IsValid() && raw().isUndefined();
}
bool V8ValueImpl::IsNull() {
  return IsValid() && raw().isNull();
}
bool V8ValueImpl::IsBool() {
  return IsValid() && raw().isBoolean();
}

bool V8ValueImpl::IsInt() {
  return IsValid() && IsIntNumber(raw());
}

bool V8ValueImpl::IsUInt() {
  return IsValid() && IsUIntNumber(raw());
}

bool V8ValueImpl::IsDouble() {
  return IsValid() && raw().isNumber();
}
bool V8ValueImpl::IsString() {
  return IsValid() && raw().isString();
}
bool V8ValueImpl::IsObject() {
  return object() != nullptr;
}

bool V8ValueImpl::IsDate() {
  JSObject* obj = object();
  if (!obj)
    return false;
  JS::RootedObject rooted(Cx(), obj);
  bool isDate = false;
  return JS::ObjectIsDate(Cx(), rooted, &isDate) && isDate;
}

bool V8ValueImpl::IsArray() {
  JSObject* obj = object();
  if (!obj)
    return false;
  JS::RootedObject rooted(Cx(), obj);
  bool isArray = false;
  return JS::IsArrayObject(Cx(), rooted, &isArray) && isArray;
}

bool V8ValueImpl::IsArrayBuffer() {
  JSObject* obj = object();
  return obj && JS::IsArrayBufferObject(obj);
}

bool V8ValueImpl::IsFunction() {
  JSObject* obj = object();
  return obj && JS::IsCallable(obj);
}

bool V8ValueImpl::IsPromise() {
  JSObject* obj = object();
  if (!obj)
    return false;
  JS::RootedObject rooted(Cx(), obj);
  return JS::IsPromiseObject(rooted);
}

bool V8ValueImpl::IsSame(CefRefPtr<CefV8Value> that) {
  auto* other = static_cast<V8ValueImpl*>(that.get());
  if (!other || !IsValid() || !other->IsValid())
    return false;
  const JS::Value a = raw();
  const JS::Value b = other->raw();
  if (a.isObject() || b.isObject())
    return a == b;
  return a.asRawBits() == b.asRawBits();
}

bool V8ValueImpl::GetBoolValue() {
  return IsValid() && raw().isTrue();
}

std::int32_t V8ValueImpl::GetIntValue() {
  return IsValid() ? IntOf(raw()) : 0;
}

std::uint32_t V8ValueImpl::GetUIntValue() {
  return IsValid() ? UIntOf(raw()) : 0;
}

double V8ValueImpl::GetDoubleValue() {
  return IsValid() && raw().isNumber() ? raw().toNumber() : 0.0;
}

CefBaseTime V8ValueImpl::GetDateValue() {
  if (!IsDate())
    return {};
  JS::RootedObject rooted(Cx(), object());
  double ms = 0;
  if (!js::DateGetMsecSinceEpoch(Cx(), rooted, &ms) || std::isnan(ms))
    return {};
  return CefBaseTime::FromJsTime(ms);
}

CefString V8ValueImpl::GetStringValue() {
  return IsValid() ? StringOf(raw()) : CefString();
}

bool V8ValueImpl::ClearException() {
  exception_ = nullptr;
  return true;
}

bool V8ValueImpl::SetRethrowExceptions(bool rethrow) {
  rethrow_ = rethrow;
  return true;
}

void V8ValueImpl::CaptureException(JSContext* cx) {
  if (JS_IsExceptionPending(cx))
    exception_ = TakePendingException(cx);
}

int V8ValueImpl::GetArrayLength() {
  if (!IsArray())
    return 0;
  JS::RootedObject rooted(Cx(), object());
  uint32_t length = 0;
  if (!JS::GetArrayLength(Cx(), rooted, &length)) {
    JS_ClearPendingException(Cx());
    return 0;
  }
  return length > static_cast<uint32_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                         : static_cast<int>(length);
}

std::size_t V8ValueImpl::GetArrayBufferByteLength() {
  return IsArrayBuffer() ? JS::GetArrayBufferByteLength(object()) : 0;
}

void* V8ValueImpl::GetArrayBufferData() {
  if (!IsArrayBuffer())
    return nullptr;
  bool isShared = false;
  JS::AutoCheckCannotGC nogc;
  return JS::GetArrayBufferData(object(), &isShared, nogc);
}

}  // namespace cef_internal

using namespace cef_internal;

// Unix epoch minus the 1601 epoch, in microseconds.
static constexpr std::int64_t kUnixEpochOffsetMicros = 11644473600000000LL;

CefBaseTime CefBaseTime::FromJsTime(double millisecondsSinceUnixEpoch) {
  return CefBaseTime{static_cast<std::int64_t>(millisecondsSinceUnixEpoch * 1000.0) + kUnixEpochOffsetMicros};
}

double CefBaseTime::ToJsTime() const {
  return static_cast<double>(val - kUnixEpochOffsetMicros) / 1000.0;
}

namespace {

// Making a handle cannot collect, so the value needs no rooting on the way.
CefRefPtr<CefV8Value> MakeInCurrent(JS::Value value) {
  return V8ValueImpl::Wrap(JsEngine::CurrentOnThisThread(), value);
}

}  // namespace

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
  return MakeInCurrent(JS::UndefinedValue());
}
CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  return MakeInCurrent(JS::NullValue());
}
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  return MakeInCurrent(JS::BooleanValue(value));
}
CefRefPtr<CefV8Value> CefV8Value::CreateInt(std::int32_t value) {
  return MakeInCurrent(JS::Int32Value(value));
}
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(std::uint32_t value) {
  return MakeInCurrent(JS::NumberValue(value));
}
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  return MakeInCurrent(NumberValueOf(value));
}

CefRefPtr<CefV8Value> CefV8Value::CreateDate(CefBaseTime date) {
  if (!JsEngine::Get().Current())
    return nullptr;
  JSContext* cx = JsEngine::Get().cx();
  JSObject* obj = JS::NewDateObject(cx, JS::TimeClip(date.ToJsTime()));
  if (!obj) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  return MakeInCurrent(JS::ObjectValue(*obj));
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  if (!JsEngine::Get().Current())
    return nullptr;
  JSString* str = NewStringOf(value);
  return str ? MakeInCurrent(JS::StringValue(str)) : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  if (!JsEngine::Get().Current())
    return nullptr;
  JSContext* cx = JsEngine::Get().cx();
  JSObject* array = JS::NewArrayObject(cx, length > 0 ? static_cast<size_t>(length) : 0);
  if (!array) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  return MakeInCurrent(JS::ObjectValue(*array));
}

CefRefPtr<CefV8Value> CefV8Value::CreateArrayBufferWithCopy(const void* buffer, std::size_t length) {
  if (!JsEngine::Get().Current() || (!buffer && length > 0))
    return nullptr;
  JSContext* cx = JsEngine::Get().cx();
  JSObject* arrayBuffer = JS::NewArrayBuffer(cx, length);
  if (!arrayBuffer) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  if (length > 0) {
    bool isShared = false;
    JS::AutoCheckCannotGC nogc;
    std::memcpy(JS::GetArrayBufferData(arrayBuffer, &isShared, nogc), buffer, length);
  }
  return MakeInCurrent(JS::ObjectValue(*arrayBuffer));
}

CefRefPtr<CefV8Value> CefV8Value::CreatePromise() {
  if (!JsEngine::Get().Current())
    return nullptr;
  JSContext* cx = JsEngine::Get().cx();
  JSObject* promise = JS::NewPromiseObject(cx, nullptr);
  if (!promise) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  return MakeInCurrent(JS::ObjectValue(*promise));
}
