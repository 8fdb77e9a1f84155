#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>
#include <jsfriendapi.h>

#include "Platform/cef/CefV8Embedder.h"
#include "Platform/cef/V8ValueImpl.h"
#include "Platform/cef/engine/EngineStart.h"

namespace cef_internal {
namespace {

const JSClass kWindowClass = {"Window", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

class V8ContextImpl final : public CefV8Context {
 public:
  explicit V8ContextImpl(std::shared_ptr<ContextState> state) : state_(std::move(state)) {}

  const std::shared_ptr<ContextState>& state() const { return state_; }

  // Not on another thread, as the framework answers there.
  bool IsValid() override { return JsEngine::OnEngineThread() && state_->valid(); }
  CefRefPtr<CefBrowser> GetBrowser() override { return state_->browser(); }
  CefRefPtr<CefFrame> GetFrame() override { return state_->frame(); }
  CefRefPtr<CefV8Value> GetGlobal() override { return state_->GlobalValue(); }
  bool Enter() override { return JsEngine::Get().Enter(*state_); }
  bool Exit() override { return JsEngine::Get().Exit(*state_); }

  bool IsSame(CefRefPtr<CefV8Context> that) override {
    auto* other = dynamic_cast<V8ContextImpl*>(that.get());
    return other && other->state_ == state_;
  }

  bool Eval(const CefString& code,
            const CefString& script_url,
            int start_line,
            CefRefPtr<CefV8Value>& retval,
            CefRefPtr<CefV8Exception>& exception) override {
    retval = nullptr;
    exception = nullptr;
    JsEngine& engine = JsEngine::Get();
    if (!engine.Enter(*state_))
      return false;
    JSContext* cx = engine.cx();
    const std::string url = script_url.ToString();
    const int line = start_line > 0 ? start_line : 1;
    engine.RememberScript(url, line, code.ToString16());
    bool ok = false;
    {
      JS::CompileOptions options(cx);
      options.setFileAndLine(url.c_str(), static_cast<unsigned>(line));
      JS::SourceText<char16_t> source;
      JS::RootedValue result(cx);
      if (source.init(cx, code.c_str(), code.length(), JS::SourceOwnership::Borrowed) &&
          JS::Evaluate(cx, options, source, &result)) {
        retval = V8ValueImpl::Wrap(state_.get(), result);
        ok = true;
      } else {
        exception = TakePendingException(cx);
      }
    }
    engine.Exit(*state_);
    return ok;
  }

 public:
  // The last reference dropped on another thread hands the destruction (which may release the
  // context's state, rooted in the engine) to the renderer thread.
  void AddRef() const override { refs_.AddRef(); }
  bool Release() const override {
    if (!refs_.Release())
      return false;
    if (JsEngine::OnEngineThread()) {
      delete this;
    } else {
      RendererThreadReleases::Post([](const void* self) { delete static_cast<const V8ContextImpl*>(self); }, this);
    }
    return true;
  }
  bool HasOneRef() const override { return refs_.HasOneRef(); }
  bool HasAtLeastOneRef() const override { return refs_.HasAtLeastOneRef(); }

 private:
  std::shared_ptr<ContextState> state_;
  CefRefCount refs_;
};

}  // namespace

std::shared_ptr<ContextState> StateOf(const CefRefPtr<CefV8Context>& context) {
  auto* impl = dynamic_cast<V8ContextImpl*>(context.get());
  return impl ? impl->state() : nullptr;
}

CefRefPtr<CefV8Context> HandleFor(ContextState* state) {
  return state ? new V8ContextImpl(state->shared_from_this()) : nullptr;
}

}  // namespace cef_internal

using namespace cef_internal;

// Another thread has no current or entered context (and makes no engine by asking).
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  return JsEngine::OnEngineThread() ? HandleFor(JsEngine::Get().Current()) : nullptr;
}

CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
  return JsEngine::OnEngineThread() ? HandleFor(JsEngine::Get().Entered()) : nullptr;
}

bool CefV8Context::InContext() {
  return JsEngine::OnEngineThread() && JsEngine::Get().Current() != nullptr;
}

namespace cef_embedder {

void PrepareEngineStart() {
  cef_internal::PrepareEngineStart();
}

CefRefPtr<CefV8Context> CreateV8Context(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  JsEngine& engine = JsEngine::Get();
  JSContext* cx = engine.cx();
  auto state = std::make_shared<ContextState>(std::move(browser), std::move(frame));
  JS::RealmOptions options;
  options.creationOptions().setExistingCompartment(engine.compartmentAnchor());
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kWindowClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!global)
    return nullptr;
  {
    JSAutoRealm realm(cx, global);
    // The standard classes (Object, Array, Promise ...) are made when a page first names them: the
    // global's class resolves them lazily, and lists them all when its properties are enumerated.
    // Pages reach their global as `window` too.
    JS::RootedValue self(cx, JS::ObjectValue(*global));
    if (!JS_DefineProperty(cx, global, "window", self, JSPROP_READONLY | JSPROP_PERMANENT))
      return nullptr;
  }
  state->SetGlobal(cx, global);
  engine.Register(state);
  return new V8ContextImpl(state);
}

void ReleaseV8Context(const CefRefPtr<CefV8Context>& context) {
  if (auto state = StateOf(context)) {
    state->Release();
    JsEngine::Get().Unregister(state.get());
  }
}

void RunMicrotasks() {
  JsEngine::Get().MicrotaskCheckpoint();
}

void CollectGarbage() {
  JsEngine& engine = JsEngine::Get();
  JS_GC(engine.cx());
  engine.DrainReleases();
}

}  // namespace cef_embedder
