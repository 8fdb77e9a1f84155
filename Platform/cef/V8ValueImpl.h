// The SpiderMonkey-backed CefV8Value: a page value kept alive while its context lives (the context
// traces the values of all its handles as roots; a value in the nursery is also registered as a
// heap slot). Internal to the script layer.
// Threading: renderer thread only, apart from reference counting.
#pragma once

#include "Platform/cef/JsEngine.h"

namespace cef_internal {

class V8ValueImpl final : public CefV8Value {
 public:
  // A handle to `value` belonging to `state` (null when state is null or released).
  static CefRefPtr<V8ValueImpl> Wrap(ContextState* state, const JS::Value& value);
  // A handle belonging to the current context; null outside any context.
  static CefRefPtr<CefV8Value> WrapInCurrent(JS::HandleValue value);
  // The script value behind a handle; undefined for null or invalid handles.
  static JS::Value Unwrap(const CefRefPtr<CefV8Value>& value);

  ~V8ValueImpl() override;
  // Handles are made and dropped for every native call: they come from a per-thread free list.
  static void* operator new(std::size_t size);
  static void operator delete(void* block);

  JS::Value raw() const { return value_; }
  ContextState* context() const { return context_; }
  // Called by the context on release: drops the value and forgets the context.
  void Invalidate();
  // Reports the value to a collection as a root (the context does so for its handles).
  void Trace(JSTracer* trc);

  // Handles are made on the renderer thread and referenced there before any other thread can see
  // them, so the first reference is taken without a read-modify-write.
  void AddRef() const override {
    if (ref_count_.HasAtLeastOneRef()) {
      ref_count_.AddRef();
    } else {
      ref_count_.AddFirstRef();
    }
  }
  bool Release() const override {
    if (ref_count_.Release()) {
      delete this;
      return true;
    }
    return false;
  }
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }
  bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); }

  bool IsValid() override { return context_ != nullptr; }
  bool IsUndefined() override;
  bool IsNull() override;
  bool IsBool() override;
  bool IsInt() override;
  bool IsUInt() override;
  bool IsDouble() override;
  bool IsDate() override;
  bool IsString() override;
  bool IsObject() override;
  bool IsArray() override;
  bool IsArrayBuffer() override;
  bool IsFunction() override;
  bool IsPromise() override;
  bool IsSame(CefRefPtr<CefV8Value> that) override;

  bool GetBoolValue() override;
  std::int32_t GetIntValue() override;
  std::uint32_t GetUIntValue() override;
  double GetDoubleValue() override;
  CefBaseTime GetDateValue() override;
  CefString GetStringValue() override;

  bool HasException() override { return exception_ != nullptr; }
  CefRefPtr<CefV8Exception> GetException() override { return exception_; }
  bool ClearException() override;
  bool WillRethrowExceptions() override { return rethrow_; }
  bool SetRethrowExceptions(bool rethrow) override;

  bool HasValue(const CefString& key) override;
  bool HasValue(int index) override;
  bool DeleteValue(const CefString& key) override;
  bool DeleteValue(int index) override;
  CefRefPtr<CefV8Value> GetValue(const CefString& key) override;
  CefRefPtr<CefV8Value> GetValue(int index) override;
  bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) override;
  bool SetValue(int index, CefRefPtr<CefV8Value> value) override;
  bool SetValue(const CefString& key, PropertyAttribute attribute) override;
  bool GetKeys(std::vector<CefString>& keys) override;

  int GetArrayLength() override;
  std::size_t GetArrayBufferByteLength() override;
  void* GetArrayBufferData() override;

  CefString GetFunctionName() override;
  CefRefPtr<CefV8Handler> GetFunctionHandler() override;
  CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) override;
  CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> object,
                                                   const CefV8ValueList& arguments) override;
  bool ResolvePromise(CefRefPtr<CefV8Value> value) override;
  bool RejectPromise(const CefString& errorMsg) override;

 private:
  friend class ContextState;
  V8ValueImpl(ContextState* state, const JS::Value& value);
  // Clears the value, unregistering it from the nursery collection when it lives there.
  void ForgetValue();
  // The object behind the handle when it is a valid object; null otherwise.
  JSObject* object() const;
  // Keeps the pending exception (if any) as this value's exception.
  void CaptureException(JSContext* cx);
  // Runs a property operation inside the value's context, catching what it throws.
  template <class Operation>
  bool WithObject(Operation&& operation);

  ContextState* context_ = nullptr;
  JS::Value value_;  // traced by the context while it is valid
  CefRefPtr<CefV8Exception> exception_;
  bool rethrow_ = false;
  V8ValueImpl* prev_ = nullptr;
  V8ValueImpl* next_ = nullptr;
  CefRefCount ref_count_;
};

template <class Operation>
inline bool V8ValueImpl::WithObject(Operation&& operation) {
  JSObject* obj = object();
  if (!obj) return false;
  JSContext* cx = JsEngine::Get().cx();
  JSAutoRealm realm(cx, obj);
  JS::RootedObject rooted(cx, obj);
  const bool ok = operation(cx, rooted);
  if (!ok) CaptureException(cx);
  return ok;
}

}  // namespace cef_internal
