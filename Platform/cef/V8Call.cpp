// Native calls without counted references: the views of a call's values, its result written in place,
// and the two ways a CefV8DirectHandler is called (from the page, and through the counted Execute).
#include <js/GCVector.h>

#include "Platform/cef/CefV8Call.h"
#include "Platform/cef/NativeBinding.h"
#include "Platform/cef/V8ValueImpl.h"

namespace cef_internal {

namespace {

const JS::Value& ValueAt(const void* slot) {
  return *static_cast<const JS::Value*>(slot);
}

// What an argument past the last one reads as.
constexpr JS::Value kUndefined = JS::UndefinedValue();

}  // namespace

}  // namespace cef_internal

using cef_internal::ValueAt;

bool CefV8ValueView::IsUndefined() const {
  return ValueAt(slot_).isUndefined();
}
bool CefV8ValueView::IsNull() const {
  return ValueAt(slot_).isNull();
}
bool CefV8ValueView::IsBool() const {
  return ValueAt(slot_).isBoolean();
}
bool CefV8ValueView::IsInt() const {
  return cef_internal::IsIntNumber(ValueAt(slot_));
}
bool CefV8ValueView::IsUInt() const {
  return cef_internal::IsUIntNumber(ValueAt(slot_));
}
bool CefV8ValueView::IsDouble() const {
  return ValueAt(slot_).isNumber();
}
bool CefV8ValueView::IsString() const {
  return ValueAt(slot_).isString();
}
bool CefV8ValueView::IsObject() const {
  return ValueAt(slot_).isObject();
}
bool CefV8ValueView::IsFunction() const {
  const JS::Value& v = ValueAt(slot_);
  return v.isObject() && JS::IsCallable(&v.toObject());
}

bool CefV8ValueView::GetBoolValue() const {
  return ValueAt(slot_).isTrue();
}
std::int32_t CefV8ValueView::GetIntValue() const {
  return cef_internal::IntOf(ValueAt(slot_));
}
std::uint32_t CefV8ValueView::GetUIntValue() const {
  return cef_internal::UIntOf(ValueAt(slot_));
}
double CefV8ValueView::GetDoubleValue() const {
  const JS::Value& v = ValueAt(slot_);
  return v.isNumber() ? v.toNumber() : 0.0;
}
CefString CefV8ValueView::GetStringValue() const {
  return cef_internal::StringOf(ValueAt(slot_));
}

CefRefPtr<CefV8Value> CefV8ValueView::Handle() const {
  return cef_internal::V8ValueImpl::Wrap(context_, ValueAt(slot_));
}

CefV8ValueView CefV8Call::argument(std::size_t index) const {
  const JS::Value* values = static_cast<const JS::Value*>(arguments_);
  return {index < count_ ? &values[index] : &cef_internal::kUndefined, context_};
}

std::optional<std::int32_t> CefV8Call::intArgument(std::size_t index) const {
  if (index >= count_)
    return std::nullopt;
  const JS::Value& v = static_cast<const JS::Value*>(arguments_)[index];
  if (v.isInt32())
    return v.toInt32();
  if (!cef_internal::IsIntNumber(v))
    return std::nullopt;
  return cef_internal::IntOf(v);
}

CefRefPtr<CefV8Value> CefV8Call::receiver() const {
  return cef_internal::ReceiverHandle(context_, ValueAt(receiver_));
}

namespace {

JS::Value& ResultAt(void* slot) {
  return *static_cast<JS::Value*>(slot);
}

}  // namespace

void CefV8Call::SetUndefined() {
  ResultAt(result_).setUndefined();
}
void CefV8Call::SetNull() {
  ResultAt(result_).setNull();
}
void CefV8Call::SetBool(bool value) {
  ResultAt(result_).setBoolean(value);
}
void CefV8Call::SetInt(std::int32_t value) {
  ResultAt(result_).setInt32(value);
}
void CefV8Call::SetUInt(std::uint32_t value) {
  ResultAt(result_) = JS::NumberValue(value);
}
void CefV8Call::SetDouble(double value) {
  ResultAt(result_) = cef_internal::NumberValueOf(value);
}
bool CefV8Call::SetString(const CefString& value) {
  JSString* str = cef_internal::NewStringOf(value);
  if (!str)
    return false;
  ResultAt(result_).setString(str);
  return true;
}
void CefV8Call::SetValue(const CefV8ValueView& value) {
  ResultAt(result_) = ValueAt(value.slot_);
}
void CefV8Call::SetValue(const CefRefPtr<CefV8Value>& value) {
  ResultAt(result_) = cef_internal::V8ValueImpl::Unwrap(value);
}

bool CefV8DirectHandler::Execute(const CefString& name,
                                 CefRefPtr<CefV8Value> object,
                                 const CefV8ValueList& arguments,
                                 CefRefPtr<CefV8Value>& retval,
                                 CefString& exception) {
  return cef_internal::DirectCall::Adapt(*this, name, object, arguments, retval, exception);
}

namespace cef_internal {

CefV8Call& DirectCall::Fill(CefV8Call& call,
                            const CefString& name,
                            const JS::Value* arguments,
                            std::size_t count,
                            const JS::Value* receiver,
                            JS::Value* result,
                            CefString& exception,
                            ContextState* state) {
  call.name_ = &name;
  call.arguments_ = arguments;
  call.count_ = count;
  call.receiver_ = receiver;
  call.result_ = result;
  call.exception_ = &exception;
  call.context_ = state;
  return call;
}

bool DirectCall::Run(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // The callee keeps its native data, and so the handler, alive until the result replaces it.
  const NativeData& data = *DataOfHandlerCallee(&args.callee());
  // The engine runs this call, on its thread.
  JsEngine& engine = JsEngine::OfEngineThread();
  ContextState* state = engine.CurrentOnEngineThread();
  if (!state) {
    args.rval().setUndefined();
    return true;
  }
  // The result stays in a rooted slot of its own while the handler may still run script.
  JS::RootedValue result(cx);
  CefString exception;
  CefV8Call call;
  const bool handled = data.direct->Call(
      Fill(call, data.name, args.array(), args.length(), args.thisv().address(), result.address(), exception, state));
  // An exception rethrown from a nested call stays pending for the calling script.
  if (engine.TakeRethrowNote() && JS_IsExceptionPending(cx))
    return false;
  if (handled && !exception.empty()) {
    ThrowError(cx, exception);
    return false;
  }
  args.rval().set(handled ? result.get() : JS::UndefinedValue());
  return true;
}

bool DirectCall::Adapt(CefV8DirectHandler& handler,
                       const CefString& name,
                       const CefRefPtr<CefV8Value>& object,
                       const CefV8ValueList& arguments,
                       CefRefPtr<CefV8Value>& retval,
                       CefString& exception) {
  ContextState* state = JsEngine::CurrentOnThisThread();
  if (!state)
    return false;
  JSContext* cx = JsEngine::Get().cx();
  JS::RootedValueVector values(cx);
  if (!values.reserve(arguments.size()))
    return false;
  for (const auto& argument : arguments)
    values.infallibleAppend(V8ValueImpl::Unwrap(argument));
  JS::RootedValue receiver(cx, V8ValueImpl::Unwrap(object));
  JS::RootedValue result(cx);
  CefV8Call call;
  const bool handled = handler.Call(
      Fill(call, name, values.begin(), values.length(), receiver.address(), result.address(), exception, state));
  if (handled)
    retval = V8ValueImpl::Wrap(state, result);
  return handled;
}

}  // namespace cef_internal
