/*
 * Runs the process's script engine from start to shutdown, tracks the contexts made in it and
 * turns script exceptions into objects for the page layer. Each context stores itself in its
 * realm's private pointer, so the running realm leads back to its state. Enter and Exit must nest
 * like a stack, and leaving the outermost context runs the promise jobs. Destruction that cannot
 * happen on the spot waits in two queues, one for handles dropped on other threads and one for
 * native data found dead by the collector.
 */
#include "Platform/cef/JsEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Promise.h>
#include <jsfriendapi.h>

#include "Platform/cef/V8ValueImpl.h"
#include "Platform/cef/engine/EngineStart.h"

namespace cef_internal {

namespace {

constexpr uint32_t kMaxHeapBytes = 256u * 1024 * 1024;
constexpr size_t kNativeStackQuota = 1024 * 1024;
constexpr size_t kRememberedScripts = 64;

const JSClass kAnchorClass = {"CompartmentAnchor", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

// An exception described the way the page layer expects it.
class V8ExceptionImpl final : public CefV8Exception {
 public:
  V8ExceptionImpl(CefString message,
                  CefString sourceLine,
                  CefString resource,
                  int line,
                  int startPosition,
                  int startColumn)
      : message_(std::move(message)),
        sourceLine_(std::move(sourceLine)),
        resource_(std::move(resource)),
        line_(line),
        startPosition_(startPosition),
        startColumn_(startColumn) {}

  CefString GetMessage() override { return message_; }
  CefString GetSourceLine() override { return sourceLine_; }
  CefString GetScriptResourceName() override { return resource_; }
  int GetLineNumber() override { return line_; }
  int GetStartPosition() override { return startPosition_; }
  // The span is one character wide, as only a start is known: a start of 6 gives an end of 7.
  int GetEndPosition() override { return startPosition_ + 1; }
  int GetStartColumn() override { return startColumn_; }
  int GetEndColumn() override { return startColumn_ + 1; }

 private:
  CefString message_, sourceLine_, resource_;
  int line_, startPosition_, startColumn_;
  IMPLEMENT_REFCOUNTING(V8ExceptionImpl);
};

}  // namespace

// --- ContextState ---

ContextState::ContextState(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
    : browser_(std::move(browser)), frame_(std::move(frame)) {}

ContextState::~ContextState() {
  Release();
}

void ContextState::SetGlobal(JSContext* cx, JSObject* global) {
  global_.init(cx, global);
  realm_ = JS::GetObjectRealmOrNull(global);
  JS::SetRealmPrivate(realm_, this);
  tracing_ = JS_AddExtraGCRootsTracer(cx, TraceHandles, this);
  if (!tracing_)
    Release();  // its handles could not be kept alive
  else if (V8ValueImpl::kPoolHandles)
    receiver_ = V8ValueImpl::MakeNew(this, JS::ObjectValue(*global));
}

// Kept spares and the lent receiver are in this list too, so one walk reaches each handle of the
// context.
void ContextState::TraceHandles(JSTracer* trc, void* data) {
  for (V8ValueImpl* value = static_cast<ContextState*>(data)->values_; value; value = value->next_)
    value->Trace(trc);
}

CefRefPtr<CefV8Value> ContextState::GlobalValue() {
  if (!valid_)
    return nullptr;
  if (!globalValue_) {
    JS::RootedValue global(JsEngine::Get().cx(), JS::ObjectValue(*global_));
    globalValue_ = V8ValueImpl::Wrap(this, global);
  }
  return globalValue_;
}

void ContextState::DropSpares() {
  while (HasSpare())
    delete TakeSpare();
}

void ContextState::Release() {
  if (!valid_)
    return;
  // Cleared first, so a second call, such as the destructor's after an explicit Release, returns
  // at once.
  valid_ = false;
  globalValue_ = nullptr;
  DropSpares();
  // An idle lent receiver has no holder to free it; a held one goes with its last reference.
  if (receiver_ && receiver_->refs_.load(std::memory_order_relaxed) == 0)
    delete receiver_;
  receiver_ = nullptr;
  // Ends only because Invalidate unlinks the value, which moves the list's head on.
  while (values_)
    values_->Invalidate();
  // The engine holds a raw pointer to this state, so the tracer must go before the state does,
  // named by the same function and data pair.
  if (tracing_)
    JS_RemoveExtraGCRootsTracer(JsEngine::Get().cx(), TraceHandles, this);
  tracing_ = false;
  JsEngine::Get().Forget(this);
  if (realm_)
    JS::SetRealmPrivate(realm_, nullptr);
  realm_ = nullptr;
  if (global_.initialized())
    global_.reset();
  browser_ = nullptr;
  frame_ = nullptr;
}

// Null for a null realm and for one that SetGlobal never tied to a state, such as the anchor's.
ContextState* ContextState::FromRealm(JS::Realm* realm) {
  return realm ? static_cast<ContextState*>(JS::GetRealmPrivate(realm)) : nullptr;
}

// --- JsEngine ---

JsEngine::JsEngine() {
  instance_ = this;
  onEngineThread_ = true;
  StartedEngine started = StartEngine(kMaxHeapBytes);
  if (!started.cx) {
    std::fputs("The script engine did not start (out of memory).\n", stderr);
    std::abort();
  }
  cx_ = started.cx;
  helperTasks_ = std::move(started.helperTasks);
  // Script recursion past 1 MiB of native stack then fails as a script error instead of
  // overflowing the thread's stack.
  JS_SetNativeStackQuota(cx_, kNativeStackQuota);
  JS::RealmOptions options;
  anchor_.init(cx_, JS_NewGlobalObject(cx_, &kAnchorClass, nullptr, JS::FireOnNewGlobalHook, options));
}

// The order matters. Handles and contexts go first so that their values stop being roots, then a
// collection finalizes the native data, which the finalizer only queues. Destroying the context
// collects once more, hence the second drain. Persistent roots such as the anchor must be reset
// while the context still exists.
JsEngine::~JsEngine() {
  callArguments_.frames.clear();  // the handles kept for the next native calls
  RendererThreadReleases::Drain();
  for (const auto& weak : contexts_) {
    if (auto state = weak.lock())
      state->Release();
  }
  contexts_.clear();
  anchor_.reset();
  JS_GC(cx_);
  DrainReleases();
  JS_DestroyContext(cx_);
  DrainReleases();
  JS_ShutDown();
}

void JsEngine::Register(const std::shared_ptr<ContextState>& state) {
  std::erase_if(contexts_, [](const auto& weak) { return weak.expired(); });
  contexts_.push_back(state);
}

void JsEngine::Unregister(ContextState* state) {
  std::erase_if(contexts_, [state](const auto& weak) {
    auto locked = weak.lock();
    return !locked || locked.get() == state;
  });
}

// Saves the realm that was current so that Exit can restore it. The entry is a raw pointer, so the
// state must outlive its stay on the stack.
bool JsEngine::Enter(ContextState& state) {
  RendererThreadReleases::Drain();
  if (!state.valid())
    return false;
  JS::Realm* previous = JS::EnterRealm(cx_, state.global());
  entered_.emplace_back(&state, previous);
  return true;
}

// Only the innermost context can leave: after entering A and then B, leaving A returns false and
// changes nothing until B has left.
bool JsEngine::Exit(ContextState& state) {
  if (entered_.empty() || entered_.back().first != &state)
    return false;
  JS::LeaveRealm(cx_, entered_.back().second);
  entered_.pop_back();
  if (entered_.empty())
    MicrotaskCheckpoint();
  RendererThreadReleases::Drain();
  return true;
}

ContextState* JsEngine::Lookup(JS::Realm* realm) const {
  ContextState* state = ContextState::FromRealm(realm);
  // A miss is not remembered, since SetGlobal may still give that realm a context.
  if (state) {
    currentRealm_ = realm;
    currentState_ = state;
  }
  return state;
}

void JsEngine::MicrotaskCheckpoint() {
  // A job may itself enter and leave a context, which empties the stack and arrives here again;
  // the flag stops that nested run.
  if (!entered_.empty() || runningJobs_)
    return;
  runningJobs_ = true;
  js::RunJobs(cx_);
  runningJobs_ = false;
  DrainReleases();
}

void RendererThreadReleases::Post(Destroy destroy, const void* object) {
  std::lock_guard lock(mutex_);
  items_.emplace_back(destroy, object);
  pending_.store(true, std::memory_order_release);
}

void RendererThreadReleases::DrainPosted() {
  std::vector<std::pair<Destroy, const void*>> batch;
  {
    // The batch is taken out under the lock but destroyed outside it, because a destructor that
    // posts again would deadlock on the mutex. Clearing the flag under the lock means a later Post
    // sets it again and is not lost.
    std::lock_guard lock(mutex_);
    batch.swap(items_);
    pending_.store(false, std::memory_order_relaxed);
  }
  for (const auto& [destroy, object] : batch)
    destroy(object);
}

void JsEngine::DrainReleases() {
  RendererThreadReleases::Drain();
  // Deleting native data can queue more of it, so each round works on a swapped-out batch and the
  // loop repeats until nothing is left.
  while (!pendingReleases_.empty()) {
    std::vector<NativeData*> batch;
    batch.swap(pendingReleases_);
    for (NativeData* data : batch)
      delete data;
  }
}

void JsEngine::RememberScript(const std::string& url, int startLine, const std::u16string& source) {
  scripts_.push_back(Script{url, startLine, source});
  if (scripts_.size() > kRememberedScripts)
    scripts_.pop_front();
}

std::pair<std::u16string, int> JsEngine::SourceLine(const std::string& url, int line) const {
  // Newest first, so a script loaded again under the same URL is quoted from its latest text.
  for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
    if (it->url != url || line < it->startLine)
      continue;
    std::size_t begin = 0;
    for (int current = it->startLine; current < line; ++current) {
      begin = it->source.find(u'\n', begin);
      if (begin == std::u16string::npos)
        break;
      ++begin;
    }
    if (begin == std::u16string::npos)
      continue;
    // The last line may lack a newline; npos then shrinks to the source's size.
    const std::size_t end = std::min(it->source.find(u'\n', begin), it->source.size());
    return {it->source.substr(begin, end - begin), static_cast<int>(begin)};
  }
  return {};
}

// --- strings ---

bool CopyString(JSContext* cx, JS::HandleString str, CefString& out) {
  std::u16string text(JS_GetStringLength(str), u'\0');
  if (!JS_CopyStringChars(cx, mozilla::Range<char16_t>(text.data(), text.size()), str))
    return false;
  out = CefString(std::move(text));
  return true;
}

// --- exceptions ---

CefRefPtr<CefV8Exception> TakePendingException(JSContext* cx) {
  JS::ExceptionStack stack(cx);
  if (!JS::StealPendingExceptionStack(cx, &stack)) {
    JS_ClearPendingException(cx);
    return new V8ExceptionImpl("Uncaught exception", {}, {}, 0, 0, 0);
  }
  // The text is the exception's own string form, whole (an embedded NUL included); the report
  // builder, kept from running page code a second time, gives where it happened.
  CefString text;
  {
    JS::RootedValue exception(cx, stack.exception());
    // Can run the page's own toString, which may throw; the text then stays empty and the report's
    // wording is used below.
    JS::RootedString str(cx, JS::ToString(cx, exception));
    if (!str || !CopyString(cx, str, text))
      JS_ClearPendingException(cx);
  }
  JS::ErrorReportBuilder builder(cx);
  if (!builder.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects) || !builder.report()) {
    JS_ClearPendingException(cx);
    return new V8ExceptionImpl("Uncaught exception", {}, {}, 0, 0, 0);
  }
  const JSErrorReport* report = builder.report();
  if (text.empty()) {
    std::string fallback = builder.toStringResult() ? builder.toStringResult().c_str() : "";
    if (fallback.empty() && report->message())
      fallback = report->message().c_str();
    static constexpr std::string_view kEnginePrefix = "uncaught exception: ";
    // "Uncaught " is put in front at the end, so "uncaught exception: foo" must become "foo" to
    // avoid saying it twice.
    if (fallback.starts_with(kEnginePrefix))
      fallback.erase(0, kEnginePrefix.size());
    text = CefString(fallback);
  }
  const std::string resource = report->filename ? report->filename : "";
  const int line = static_cast<int>(report->lineno);
  const int column = static_cast<int>(report->column);
  std::u16string sourceLine;
  int lineOffset = 0;
  if (report->linebuf()) {
    sourceLine.assign(report->linebuf(), report->linebufLength());
    while (!sourceLine.empty() && (sourceLine.back() == u'\n' || sourceLine.back() == u'\r'))
      sourceLine.pop_back();
  } else {
    // The report carries no line text, so the remembered source supplies it. The offset turns the
    // column into a position in the script: offset 5 and column 1 give start position 6.
    std::tie(sourceLine, lineOffset) = JsEngine::Get().SourceLine(resource, line);
  }
  return new V8ExceptionImpl(CefString(u"Uncaught " + text.ToString16()), CefString(sourceLine), resource, line,
                             lineOffset + column, column);
}

}  // namespace cef_internal
