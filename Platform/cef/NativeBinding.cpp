#include "Platform/cef/NativeBinding.h"

#include <memory>
#include <vector>

#include <js/CallAndConstruct.h>
#include <js/Exception.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsfriendapi.h>

#include "Platform/cef/V8ValueImpl.h"

namespace cef_internal {

namespace {

constexpr size_t kDataSlot = 0;
// Reserved slots of the getter and setter functions.
constexpr size_t kHolderSlot = 0;
constexpr size_t kNameSlot = 1;

void FinalizeNativeData(JS::GCContext*, JSObject* obj) {
  // Native code may touch the engine when freed, which a collection forbids: free it afterwards.
  if (auto* data = JS::GetMaybePtrFromReservedSlot<NativeData>(obj, kDataSlot))
    JsEngine::Get().DeferRelease(data);
}

const JSClassOps kNativeDataOps = {.finalize = FinalizeNativeData};

const JSClass kNativeDataClass = {"NativeData", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                                  &kNativeDataOps};
const JSClass kAccessorObjectClass = {"Object", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                                      &kNativeDataOps};

NativeData* DataOf(JSObject* obj, const JSClass* cls) {
  if (!obj || JS::GetClass(obj) != cls)
    return nullptr;
  return JS::GetMaybePtrFromReservedSlot<NativeData>(obj, kDataSlot);
}

NativeData* DataOfFunction(JSObject* callee) {
  const JS::Value& slot = js::GetFunctionNativeReserved(callee, kHandlerHolderSlot);
  return slot.isObject() ? DataOf(&slot.toObject(), &kNativeDataClass) : nullptr;
}

// Drops a reference to a handle this layer made, without the dispatch through the virtual base (a
// native call runs on the renderer thread).
void ReleaseHandle(CefRefPtr<CefV8Value>& value) {
  if (CefV8Value* raw = value.release())
    static_cast<V8ValueImpl*>(raw)->ReleaseOnRendererThread();
}

// Gives a function its name as a whole UTF-16 text (the engine's own naming takes Latin-1).
bool SetFunctionName(JSContext* cx, JS::HandleObject function, JS::HandleString name) {
  JS::RootedValue value(cx, JS::StringValue(name));
  return JS_DefineProperty(cx, function, "name", value, JSPROP_READONLY);
}

// Turns the outcome of a native callback into the script result: a thrown Error for an exception
// text, the return value otherwise.
bool Finish(JSContext* cx,
            JS::CallArgs& args,
            bool handled,
            const CefRefPtr<CefV8Value>& retval,
            const CefString& exception) {
  if (JS_IsExceptionPending(cx))
    return false;  // rethrown from a nested call
  if (handled && !exception.empty()) {
    ThrowError(cx, exception);
    return false;
  }
  args.rval().set(handled && retval ? V8ValueImpl::Unwrap(retval) : JS::UndefinedValue());
  return true;
}

// The frame of a native call, borrowed from the engine's stack of frames, one per depth of nested
// calls: a call allocates none once the frame's vector has grown. A handle the vector alone still
// holds after the call stays in it, clean and empty, for the next call at that depth; the exception
// text is left empty.
class CallFrame {
 public:
  CallFrame(NativeCallArguments& stack, ContextState* state, const JS::CallArgs& args) : stack_(stack) {
    if (stack.depth == stack.frames.size())
      stack.frames.push_back(std::make_unique<NativeCallFrame>());
    frame_ = stack.frames[stack.depth++].get();
    CefV8ValueList& list = frame_->arguments;
    const unsigned count = args.length();
    if (list.size() != count)
      list.resize(count);
    CefRefPtr<CefV8Value>* slots = list.data();
    for (unsigned i = 0; i < count; ++i) {
      auto* kept = static_cast<V8ValueImpl*>(slots[i].get());
      if (!kept || !kept->ReuseFor(state, args[i]))
        slots[i] = V8ValueImpl::Wrap(state, args[i]);
    }
  }
  ~CallFrame() {
    for (auto& value : frame_->arguments) {
      auto* handle = static_cast<V8ValueImpl*>(value.get());
      if (handle && !handle->KeepForReuse())
        ReleaseHandle(value);
    }
    if (!frame_->exception.empty())
      frame_->exception.clear();
    --stack_.depth;
  }
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

  CefV8ValueList& arguments() { return frame_->arguments; }
  CefString& exception() { return frame_->exception; }

 private:
  NativeCallArguments& stack_;
  NativeCallFrame* frame_;
};

bool CallHandler(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  NativeData* data = DataOfHandlerCallee(&args.callee());
  // The engine runs this call, on its thread.
  JsEngine& engine = JsEngine::OfEngineThread();
  ContextState* state = engine.CurrentOnEngineThread();
  if (!state) {
    args.rval().setUndefined();
    return true;
  }
  // The callee keeps its native data alive for the whole call; a handler function is made with
  // its data and a handler.
  CefV8Handler* handler = data->handler.get();
  CallFrame frame(engine.callArguments(), state, args);
  CefRefPtr<CefV8Value> retval;
  CefString& exception = frame.exception();
  const bool handled =
      handler->Execute(data->name, ReceiverHandle(state, args.thisv()), frame.arguments(), retval, exception);
  // An exception rethrown from a nested call stays pending for the calling script.
  if (engine.TakeRethrowNote() && JS_IsExceptionPending(cx)) {
    ReleaseHandle(retval);
    return false;
  }
  if (handled && !exception.empty()) {
    ReleaseHandle(retval);
    ThrowError(cx, exception);
    return false;
  }
  args.rval().set(handled && retval ? V8ValueImpl::Unwrap(retval) : JS::UndefinedValue());
  ReleaseHandle(retval);
  return true;
}

// Shared by property reads and assignments: finds the holder's accessor and the property name.
bool AccessorCall(JSContext* cx, unsigned argc, JS::Value* vp, bool isSet) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSObject* callee = &args.callee();
  const JS::Value& holderSlot = js::GetFunctionNativeReserved(callee, kHolderSlot);
  NativeData* data = holderSlot.isObject() ? DataOf(&holderSlot.toObject(), &kAccessorObjectClass) : nullptr;
  ContextState* state = JsEngine::Get().Current();
  if (!data || !data->accessor || !state) {
    args.rval().setUndefined();
    return true;
  }
  JS::RootedValue holder(cx, holderSlot);
  JS::RootedValue nameValue(cx, js::GetFunctionNativeReserved(callee, kNameSlot));
  CefRefPtr<CefV8Value> nameHandle = V8ValueImpl::Wrap(state, nameValue);
  const CefString name = nameHandle ? nameHandle->GetStringValue() : CefString();
  CefRefPtr<CefV8Accessor> accessor = data->accessor;
  CefRefPtr<CefV8Value> object = V8ValueImpl::Wrap(state, holder);
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  bool handled = false;
  if (isSet) {
    CefRefPtr<CefV8Value> value = V8ValueImpl::Wrap(state, args.get(0));
    handled = accessor->Set(name, object, value, exception);
  } else {
    handled = accessor->Get(name, object, retval, exception);
  }
  return Finish(cx, args, handled, isSet ? nullptr : retval, exception);
}

bool AccessorGet(JSContext* cx, unsigned argc, JS::Value* vp) {
  return AccessorCall(cx, argc, vp, false);
}
bool AccessorSet(JSContext* cx, unsigned argc, JS::Value* vp) {
  return AccessorCall(cx, argc, vp, true);
}

JSObject* NewDataHolder(JSContext* cx, const JSClass* cls, NativeData* data) {
  JSObject* holder =
      cls == &kAccessorObjectClass ? JS_NewObject(cx, cls) : JS_NewObjectWithGivenProto(cx, cls, nullptr);
  if (!holder) {
    delete data;
    return nullptr;
  }
  JS::SetReservedSlot(holder, kDataSlot, JS::PrivateValue(data));
  return holder;
}

}  // namespace

void ThrowError(JSContext* cx, const CefString& message) {
  // The Error constructor records where the calling script is.
  JS::RootedObject constructor(cx);
  JS::RootedValue text(cx);
  if (JSString* str = JS_NewUCStringCopyN(cx, message.c_str(), message.length()))
    text.setString(str);
  if (!text.isString() || !JS_GetClassObject(cx, JSProto_Error, &constructor))
    return;
  JS::RootedValue constructorValue(cx, JS::ObjectValue(*constructor));
  JS::RootedObject error(cx);
  if (!JS::Construct(cx, constructorValue, JS::HandleValueArray(text), &error))
    return;
  JS::RootedValue errorValue(cx, JS::ObjectValue(*error));
  JS_SetPendingException(cx, errorValue);
}

JSObject* NewHandlerFunction(JSContext* cx, const CefString& name, CefRefPtr<CefV8Handler> handler) {
  JS::RootedString nameString(cx, JS_NewUCStringCopyN(cx, name.c_str(), name.length()));
  if (!nameString)
    return nullptr;
  auto* direct = dynamic_cast<CefV8DirectHandler*>(handler.get());
  auto* data = new NativeData{std::move(handler), nullptr, name, direct};
  JS::RootedObject holder(cx, NewDataHolder(cx, &kNativeDataClass, data));
  if (!holder)
    return nullptr;
  JSFunction* fun = js::NewFunctionWithReserved(cx, direct ? DirectCall::Run : CallHandler, 0, 0, nullptr);
  if (!fun)
    return nullptr;
  JS::RootedObject obj(cx, JS_GetFunctionObject(fun));
  js::SetFunctionNativeReserved(obj, kHandlerHolderSlot, JS::ObjectValue(*holder));
  js::SetFunctionNativeReserved(obj, kHandlerDataSlot, JS::PrivateValue(data));
  return SetFunctionName(cx, obj, nameString) ? obj.get() : nullptr;
}

CefRefPtr<CefV8Handler> HandlerOf(JSObject* function) {
  if (!function || !JS_ObjectIsFunction(function) ||
      !(JS_IsNativeFunction(function, CallHandler) || JS_IsNativeFunction(function, DirectCall::Run)))
    return nullptr;
  NativeData* data = DataOfFunction(function);
  return data ? data->handler : nullptr;
}

JSObject* NewAccessorObject(JSContext* cx, CefRefPtr<CefV8Accessor> accessor) {
  return NewDataHolder(cx, &kAccessorObjectClass, new NativeData{nullptr, std::move(accessor), {}});
}

CefRefPtr<CefV8Accessor> AccessorOf(JSObject* object) {
  NativeData* data = DataOf(object, &kAccessorObjectClass);
  return data ? data->accessor : nullptr;
}

bool MakeAccessorFunctions(JSContext* cx,
                           JS::HandleObject holder,
                           const CefString& name,
                           bool writable,
                           JS::MutableHandleObject getter,
                           JS::MutableHandleObject setter) {
  JS::RootedString nameString(cx, JS_NewUCStringCopyN(cx, name.c_str(), name.length()));
  if (!nameString)
    return false;
  const auto make = [&](JSNative native, JS::MutableHandleObject out) {
    JSFunction* fun = js::NewFunctionWithReserved(cx, native, native == AccessorSet ? 1 : 0, 0, nullptr);
    if (!fun)
      return false;
    out.set(JS_GetFunctionObject(fun));
    js::SetFunctionNativeReserved(out, kHolderSlot, JS::ObjectValue(*holder));
    js::SetFunctionNativeReserved(out, kNameSlot, JS::StringValue(nameString));
    return SetFunctionName(cx, out, nameString);
  };
  return make(AccessorGet, getter) && (!writable || make(AccessorSet, setter));
}

}  // namespace cef_internal
