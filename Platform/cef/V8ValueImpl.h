// The SpiderMonkey-backed CefV8Value: a page value kept alive while its context lives (the context
// traces the values of all its handles as roots; a value in the nursery is also registered as a
// heap slot). Internal to the script layer.
// Threading: renderer thread only, apart from reference counting; the last reference dropped on
// another thread hands the handle's disposal to the renderer thread (RendererThreadReleases).
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include <js/Conversions.h>
#include <js/HeapAPI.h>

#include "Platform/cef/JsEngine.h"

namespace cef_internal {

// Blocks of handles that were freed on this thread, for the next handles made on it.
struct HandleFreeList {
  struct Block {
    Block* next;
  };
  ~HandleFreeList();

  static HandleFreeList& OfThisThread() {
    thread_local HandleFreeList list;
    return list;
  }

  Block* head = nullptr;
  std::size_t count = 0;
};

// Reading a page value as CefV8Value reads it (shared by handles and the views of a native call).
bool IsIntNumber(const JS::Value& v);
bool IsUIntNumber(const JS::Value& v);
// A number taken modulo 2^32 as signed; 0 for the rest.
inline std::int32_t IntOf(const JS::Value& v) {
  if (v.isInt32())
    return v.toInt32();
  return v.isNumber() ? JS::ToInt32(v.toNumber()) : 0;
}
// A number taken modulo 2^32; 0 for the rest.
inline std::uint32_t UIntOf(const JS::Value& v) {
  if (v.isInt32())
    return static_cast<std::uint32_t>(v.toInt32());
  return v.isNumber() ? JS::ToUint32(v.toNumber()) : 0;
}
CefString StringOf(const JS::Value& v);  // empty for the rest
// Making one: a number with every NaN the engine's one NaN (another NaN would read as a pointer), and a
// string (null when the engine cannot make it, with no exception left pending).
inline JS::Value NumberValueOf(double value) {
  return JS::NumberValue(JS::CanonicalizeNaN(value));
}
JSString* NewStringOf(const CefString& value);

class V8ValueImpl final : public CefV8Value {
 public:
  // A handle to `value` belonging to `state` (null when state is null or released).
  static CefRefPtr<V8ValueImpl> Wrap(ContextState* state, JS::Value value) {
    if (!state || !state->valid())
      return nullptr;
    if (!state->HasSpare())
      return MakeNew(state, value);
    V8ValueImpl* spare = state->TakeSpare();
    spare->SetValue(value);
    return spare;
  }
  // A handle belonging to the current context; null outside any context.
  static CefRefPtr<CefV8Value> WrapInCurrent(JS::HandleValue value);
  // The script value behind a handle; undefined for null or invalid handles. Renderer thread only.
  static JS::Value Unwrap(const CefRefPtr<CefV8Value>& value) {
    auto* impl = static_cast<V8ValueImpl*>(value.get());
    return impl && impl->context_ ? impl->raw() : JS::UndefinedValue();
  }

  ~V8ValueImpl() override {
    if (context_)
      context_->Detach(this);
    ForgetValue();
  }
  // Handles are made and dropped for every native call: they come from a per-thread free list.
  static void* operator new(std::size_t size) {
    HandleFreeList& list = HandleFreeList::OfThisThread();
    if (kPoolHandles && size == sizeof(V8ValueImpl) && list.head) {
      --list.count;
      return std::exchange(list.head, list.head->next);
    }
    return ::operator new(size);
  }
  static void operator delete(void* block) {
    HandleFreeList& list = HandleFreeList::OfThisThread();
    if (kPoolHandles && list.count < kPooledHandles) {
      ++list.count;
      list.head = new (block) HandleFreeList::Block{list.head};
      return;
    }
    ::operator delete(block);
  }

  JS::Value raw() const { return value_; }
  ContextState* context() const { return context_; }
  // A handle a native call keeps in its argument vector between calls (only that vector holds it):
  // takes `value` when the handle belongs to `state`, else false.
  bool ReuseFor(ContextState* state, const JS::Value& value) {
    if (context_ != state)
      return false;
    SetValue(value);
    return true;
  }
  // After the call: keeps the handle, clean and holding no value, while the vector holds its only
  // reference (never under the address sanitizer); false when it is to be released instead.
  bool KeepForReuse() {
    if (!kPoolHandles || !context_ || refs_.load(std::memory_order_acquire) != 1)
      return false;
    ForgetValue();
    Clean();
    return true;
  }
  // Called by the context on release: drops the value and forgets the context.
  void Invalidate();
  // Reports the value to a collection as a root (the context does so for its handles).
  void Trace(JSTracer* trc);

  // The count is atomic; two steps need no read-modify-write. A handle is made (or taken from its
  // context's spares) on the renderer thread and referenced there before any other thread can see
  // it, so a zero count means the first reference. The holder of the only reference cannot race
  // with another thread, which could not take a reference without one, and the acquiring load
  // orders the release after every other thread's earlier release.
  void AddRef() const override {
    if (refs_.load(std::memory_order_relaxed) == 0) {
      refs_.store(1, std::memory_order_relaxed);
    } else {
      refs_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  bool Release() const override {
    // The common case, inline: the only reference, dropped on the renderer thread.
    if (refs_.load(std::memory_order_acquire) == 1 && JsEngine::OnEngineThread()) [[likely]] {
      const_cast<V8ValueImpl*>(this)->Dispose();
      return true;
    }
    return ReleaseShared();
  }
  // Release for a caller on the renderer thread.
  void ReleaseOnRendererThread() {
    if (DropReference())
      Dispose();
  }
  bool HasOneRef() const override { return refs_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const override { return refs_.load(std::memory_order_acquire) > 0; }

  // Not on another thread: the handle's state belongs to the renderer thread.
  bool IsValid() override { return JsEngine::OnEngineThread() && context_ != nullptr; }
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
  bool GetKeysWithinLimit(std::vector<CefString>& keys, std::size_t limit, bool& exceeded) override;

  int GetArrayLength() override;
  std::size_t GetArrayBufferByteLength() override;
  void* GetArrayBufferData() override;

  CefString GetFunctionName() override;
  CefRefPtr<CefV8Handler> GetFunctionHandler() override;
  CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) override;
  CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                   CefRefPtr<CefV8Value> object,
                                                   const CefV8ValueList& arguments) override;
  bool ResolvePromise(CefRefPtr<CefV8Value> value) override;
  bool RejectPromise(const CefString& errorMsg) override;

 private:
  friend class ContextState;
  // Wrap's way when the context keeps no handle to reuse.
  static V8ValueImpl* MakeNew(ContextState* state, JS::Value value);
  // After the last reference, on the renderer thread: the handle goes back to its context for the
  // next call (inline, as every native call ends so for a few handles), or is freed.
  void Dispose() {
    if (!context_ || !context_->Recycle(this))
      Free();
  }
  void Free();
  // Release of a reference that may not be the last, or on another thread.
  bool ReleaseShared() const;
  // Drops one reference; true when it was the last.
  bool DropReference() const {
    return refs_.load(std::memory_order_acquire) == 1 || refs_.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }
  static void DisposeOnRendererThread(const void* handle) {
    const_cast<V8ValueImpl*>(static_cast<const V8ValueImpl*>(handle))->Dispose();
  }
  V8ValueImpl(ContextState* state, const JS::Value& value) : context_(state) {
    SetValue(value);
    state->Attach(this);
  }

#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kPoolHandles = false;  // keep every block visible to the address sanitizer
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  static constexpr bool kPoolHandles = false;
#else
  static constexpr bool kPoolHandles = true;
#endif
#else
  static constexpr bool kPoolHandles = true;
#endif
  static constexpr std::size_t kPooledHandles = 256;

  // A value in the nursery: the context's tracer covers only full collections, so a handle holding
  // such a value is registered with the engine like any heap slot, and the nursery collection
  // updates it when it moves the value.
  static bool InNursery(const JS::Value& value) {
    return value.isGCThing() && js::gc::IsInsideNursery(value.toGCThing());
  }
  // Sets the value of a handle that holds none.
  void SetValue(JS::Value value) {
    value_ = value;
    if (InNursery(value))
      RegisterNurseryValue();
  }
  // Drops what a holder left on the handle.
  void Clean() {
    if (exception_)
      exception_ = nullptr;
    rethrow_ = false;
  }
  // Clears the value, unregistering it from the nursery collection when it lives there.
  void ForgetValue() {
    if (InNursery(value_))
      UnregisterNurseryValue();
    value_ = JS::UndefinedValue();
  }
  // The engine's write barrier for value_ taking a nursery value, and for its clearing.
  void RegisterNurseryValue();
  void UnregisterNurseryValue();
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
  mutable std::atomic<int> refs_{0};
};

template <class Operation>
inline bool V8ValueImpl::WithObject(Operation&& operation) {
  JSObject* obj = object();
  if (!obj)
    return false;
  JSContext* cx = JsEngine::Get().cx();
  JSAutoRealm realm(cx, obj);
  JS::RootedObject rooted(cx, obj);
  const bool ok = operation(cx, rooted);
  if (!ok)
    CaptureException(cx);
  return ok;
}

inline void ContextState::Attach(V8ValueImpl* value) {
  value->next_ = values_;
  if (values_)
    values_->prev_ = value;
  values_ = value;
}

inline bool ContextState::Recycle(V8ValueImpl* value) {
  // Not under the address sanitizer, which should see every handle freed.
  if (value == receiver_) {  // (only while valid)
    value->refs_.store(0, std::memory_order_relaxed);
    value->Clean();
    return true;  // idle again, still holding the global
  }
  if (!V8ValueImpl::kPoolHandles || !valid_)
    return false;
  value->refs_.store(0, std::memory_order_relaxed);  // the releasing load kept the last count
  value->Clean();
  if (spareCount_ == kSpareHandles)
    return false;
  value->ForgetValue();
  spares_[spareCount_++] = value;
  return true;
}

inline V8ValueImpl* ContextState::LendGlobalReceiver() {
  V8ValueImpl* receiver = receiver_;  // null once released
  return receiver && receiver->refs_.load(std::memory_order_relaxed) == 0 ? receiver : nullptr;
}

inline void ContextState::Detach(V8ValueImpl* value) {
  if (value->prev_)
    value->prev_->next_ = value->next_;
  if (value->next_)
    value->next_->prev_ = value->prev_;
  if (values_ == value)
    values_ = value->next_;
  value->prev_ = value->next_ = nullptr;
}

// The receiver of a native call (`thisv`, the global for a plain call) as a handle of its own: the global
// handle the context lends while no one else holds it, else a new handle (most often one the context kept
// from an earlier call). Neither takes a shared count, which a handle held elsewhere would, twice.
inline CefRefPtr<CefV8Value> ReceiverHandle(ContextState* state, const JS::Value& thisv) {
  if (!thisv.isNullOrUndefined())
    return V8ValueImpl::Wrap(state, thisv);
  if (V8ValueImpl* lent = state->LendGlobalReceiver())
    return CefRefPtr<V8ValueImpl>(lent);
  return V8ValueImpl::Wrap(state, JS::ObjectValue(*state->global()));
}

}  // namespace cef_internal
