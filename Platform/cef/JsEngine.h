// The process's one SpiderMonkey engine (JS_Init once, one JSContext for the renderer thread, shut
// down at exit) and the state behind each script context. Internal to the script layer: only its
// sources include SpiderMonkey's headers.
// Threading: renderer thread only (the thread that first asked for the engine), apart from
// RendererThreadReleases::Post.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <js/Realm.h>
#include <js/RootingAPI.h>
#include <jsapi.h>

#include "Platform/cef/CefV8.h"
#include "Platform/cef/CefV8Call.h"
#include "Platform/runtime/ThreadPool.h"

namespace cef_internal {

class V8ValueImpl;

// Handles whose last reference was dropped on another thread: their destruction unlinks them from
// engine state, so it is handed to the renderer thread, which runs it the next time it enters or
// leaves a context, runs its microtasks or collects (and at engine shutdown).
// Threading: Post from any thread; Drain on the renderer thread only.
class RendererThreadReleases {
 public:
  using Destroy = void (*)(const void* object);
  static void Post(Destroy destroy, const void* object);
  static void Drain() {
    if (pending_.load(std::memory_order_acquire))
      DrainPosted();
  }

 private:
  static void DrainPosted();

  static inline std::mutex mutex_;
  static inline std::vector<std::pair<Destroy, const void*>> items_;
  static inline std::atomic<bool> pending_{false};
};

// The native side of a page function or of an object with an accessor; freed after the engine's
// garbage collector found its script object unreachable.
struct NativeData {
  CefRefPtr<CefV8Handler> handler;
  CefRefPtr<CefV8Accessor> accessor;
  CefString name;
  CefV8DirectHandler* direct = nullptr;  // the handler, when the page's calls reach it without counts
};

// What a native call hands its handler besides the receiver: the argument vector, left holding the
// handles of its last call for the next call at that depth, and the exception text, left empty.
struct NativeCallFrame {
  CefV8ValueList arguments;
  CefString exception;
};

// The frames of the native calls in progress, one per depth of nested calls (see NativeBinding.cpp).
struct NativeCallArguments {
  std::vector<std::unique_ptr<NativeCallFrame>> frames;  // each frame stays in place
  std::size_t depth = 0;
};

// One script context: its global object, its frame and the values made in it. While the context is
// valid, the values of its handles are roots of the collector (traced from the handle list).
class ContextState : public std::enable_shared_from_this<ContextState> {
 public:
  ContextState(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
  ~ContextState();
  ContextState(const ContextState&) = delete;
  ContextState& operator=(const ContextState&) = delete;

  bool valid() const { return valid_; }
  JSObject* global() const { return global_; }
  JS::Realm* realm() const { return realm_; }
  const CefRefPtr<CefBrowser>& browser() const { return browser_; }
  const CefRefPtr<CefFrame>& frame() const { return frame_; }
  void SetGlobal(JSContext* cx, JSObject* global);
  // The global as a value handle, made once per context.
  CefRefPtr<CefV8Value> GlobalValue();

  // Link a handle into, and out of, the context's list (defined with V8ValueImpl).
  void Attach(V8ValueImpl* value);
  void Detach(V8ValueImpl* value);
  // Keeps a handle whose last reference was dropped, still linked, for the next value made in this
  // context; false when it is not kept (then it is freed). Renderer thread only.
  bool Recycle(V8ValueImpl* value);
  // Whether a kept handle is there, and takes one (only then): it holds no value and no reference.
  bool HasSpare() const { return spareCount_ != 0; }
  V8ValueImpl* TakeSpare() { return spares_[--spareCount_]; }
  // A handle to the global for the receiver of a plain page call: the context keeps one, lent while
  // nothing else holds it (its value never changes); null while it is held. Renderer thread only.
  V8ValueImpl* LendGlobalReceiver();
  // Invalidates the context and every value made in it.
  void Release();

  static ContextState* FromRealm(JS::Realm* realm);

 private:
  static void TraceHandles(JSTracer* trc, void* data);
  void DropSpares();

  // A native call drops a few handles and makes as many: this many are kept.
  static constexpr unsigned kSpareHandles = 16;

  bool valid_ = true;
  bool tracing_ = false;  // TraceHandles is registered with the engine
  JS::PersistentRooted<JSObject*> global_;
  JS::Realm* realm_ = nullptr;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
  CefRefPtr<CefV8Value> globalValue_;
  V8ValueImpl* values_ = nullptr;                     // intrusive list of the values made in this context
  std::array<V8ValueImpl*, kSpareHandles> spares_{};  // handles kept for reuse, also in values_
  unsigned spareCount_ = 0;
  V8ValueImpl* receiver_ = nullptr;  // the lent global handle, also in values_; idle without a reference
};

class JsEngine {
 public:
  static JsEngine& Get() {
    static JsEngine engine;
    return engine;
  }
  // Whether the calling thread is the engine's.
  static bool OnEngineThread() { return onEngineThread_; }
  // The engine, for a caller on its thread (which has started it).
  static JsEngine& OfEngineThread() { return *instance_; }
  // Current() of the engine on its thread; null on any other thread, and before the engine starts
  // (which this never does).
  static ContextState* CurrentOnThisThread() { return onEngineThread_ ? instance_->Current() : nullptr; }
  ~JsEngine();
  JsEngine(const JsEngine&) = delete;
  JsEngine& operator=(const JsEngine&) = delete;

  JSContext* cx() const { return cx_; }
  // The shared compartment's first global, or null before the first context.
  JSObject* compartmentAnchor() const { return anchor_; }

  void Register(const std::shared_ptr<ContextState>& state);
  void Unregister(ContextState* state);

  bool Enter(ContextState& state);
  bool Exit(ContextState& state);
  // The context of the current realm; the last one found is remembered, as native calls ask often.
  // Another thread has no current context.
  ContextState* Current() const { return onEngineThread_ ? CurrentOnEngineThread() : nullptr; }
  // The same for a caller known to run on the engine's thread (a native call from a script).
  ContextState* CurrentOnEngineThread() const {
    JS::Realm* realm = js::GetContextRealm(cx_);
    return realm == currentRealm_ ? currentState_ : Lookup(realm);
  }
  // Forgets the remembered context when it is `state` (called when a context is released).
  void Forget(const ContextState* state) {
    if (currentState_ == state) {
      currentRealm_ = nullptr;
      currentState_ = nullptr;
    }
  }
  ContextState* Entered() const { return !onEngineThread_ || entered_.empty() ? nullptr : entered_.back().first; }

  // Runs promise jobs when no script context is entered and jobs are not already running.
  void MicrotaskCheckpoint();
  void DeferRelease(NativeData* data) { pendingReleases_.push_back(data); }
  NativeCallArguments& callArguments() { return callArguments_; }
  // A page function called from native code left its exception pending for the script that called
  // that native code (see V8ValueImpl::ExecuteFunctionWithContext). Only then can one be pending
  // when a handler returns, so a native call asks the engine only after this note; taking it clears it.
  void NoteRethrow() { rethrowNoted_ = true; }
  bool TakeRethrowNote() { return std::exchange(rethrowNoted_, false); }
  void DrainReleases();

  // Page sources, kept so that exceptions can quote the line they happened on.
  void RememberScript(const std::string& url, int startLine, const std::u16string& source);
  // The text of a line and the offset of its first character in its script; empty when unknown.
  std::pair<std::u16string, int> SourceLine(const std::string& url, int line) const;

 private:
  JsEngine();
  ContextState* Lookup(JS::Realm* realm) const;

  struct Script {
    std::string url;
    int startLine;
    std::u16string source;
  };

  static inline thread_local bool onEngineThread_ = false;
  static inline JsEngine* instance_ = nullptr;  // set before onEngineThread_

  std::unique_ptr<rt::ThreadPool> helperTasks_;  // the engine's background work; outlives JS_ShutDown
  JSContext* cx_ = nullptr;
  JS::PersistentRooted<JSObject*> anchor_;
  std::vector<std::weak_ptr<ContextState>> contexts_;
  std::vector<std::pair<ContextState*, JS::Realm*>> entered_;
  std::vector<NativeData*> pendingReleases_;
  NativeCallArguments callArguments_;
  std::deque<Script> scripts_;
  bool runningJobs_ = false;
  bool rethrowNoted_ = false;
  // Only a realm with a context is remembered: a context forgets itself before its realm can go.
  mutable JS::Realm* currentRealm_ = nullptr;
  mutable ContextState* currentState_ = nullptr;
};

// The state behind a context handle (null for a foreign handle) and a new handle for a state.
std::shared_ptr<ContextState> StateOf(const CefRefPtr<CefV8Context>& context);
CefRefPtr<CefV8Context> HandleFor(ContextState* state);

// Copies a script string into `out`; false (with an exception pending) on failure.
bool CopyString(JSContext* cx, JS::HandleString str, CefString& out);

// Turns the pending exception into a CefV8Exception and clears it.
CefRefPtr<CefV8Exception> TakePendingException(JSContext* cx);

}  // namespace cef_internal
