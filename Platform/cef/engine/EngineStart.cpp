#include "Platform/cef/engine/EngineStart.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <thread>

// jsapi.h first: js/HelperThreadAPI.h uses its definitions without including them.
#include <jsapi.h>

#include <js/HelperThreadAPI.h>
#include <js/Initialization.h>
#include <jsfriendapi.h>

#include "Platform/cef/engine/EngineBuildId.h"
#include "Platform/cef/engine/EngineCode.h"
#include "Platform/cef/engine/EngineHeap.h"
#include "Platform/cef/engine/SelfHostedCode.h"

namespace cef_internal {

namespace {

rt::ThreadPool* helperPool = nullptr;
bool compiledAtStart = false;

// About what the engine's start and a first context allocate from the heap.
constexpr std::size_t kHeapAtStart = 512 * 1024;

// The start's work that needs no engine, on a thread of its own: mapping the engine's code and the heap
// the start grows into. StartEngine waits for it before JS_Init (the mappings made while the engine starts
// would hold up the engine's own).
class Preparation {
 public:
  ~Preparation() { Finish(); }

  void Start() {
    if (started_)
      return;
    started_ = true;
    // JS_Init otherwise starts and joins a thread of its own only to learn when the process was created,
    // a time this program never asks the engine for; told that the process was restarted, it takes its
    // own first time stamp instead. Set while the process has one thread, as setenv requires; a value
    // already set is kept.
    setenv("MOZ_APP_RESTART", "1", 0);
    const std::span<std::byte> heap = GrowHeapAhead(kHeapAtStart);
    thread_ = std::thread([heap] {
      MapEngineCode();
      MapPagesAhead(heap);
    });
  }

  // Waits for the thread; false when none was started.
  bool Finish() {
    if (thread_.joinable())
      thread_.join();
    return started_;
  }

 private:
  bool started_ = false;
  std::thread thread_;
};

Preparation& ThePreparation() {
  static Preparation preparation;
  return preparation;
}

void DispatchHelperTask(JS::DispatchReason) {
  helperPool->post([] { JS::RunHelperThreadTask(); });
}

// The stack size a pool thread gets (the process's default for new threads), which the engine needs to
// know to stop deep recursion on those threads in time.
std::size_t PoolThreadStackSize() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  return size != 0 ? size : 2u * 1024 * 1024;
}

// Called only when the engine compiled its self-hosted code itself; what it compiled is not kept.
bool NoteCompiledAtStart(JSContext*, JS::SelfHostedCache) {
  compiledAtStart = true;
  return true;
}

}  // namespace

StartedEngine StartEngine(std::uint32_t maxHeapBytes) {
  StartedEngine started;
  // The start runs code from most of the engine library: mapped in one call, it takes no page fault
  // for each stretch it first runs. Mapped already when the start was prepared.
  if (!ThePreparation().Finish())
    MapEngineCode();
  // Compiled code carries the build id it was made with; the engine refuses code of another build.
  InstallEngineBuildId();
  if (!JS_Init())
    return started;
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  started.helperTasks = std::make_unique<rt::ThreadPool>(threads);
  helperPool = started.helperTasks.get();
  JS::SetHelperThreadTaskCallback(DispatchHelperTask, threads, PoolThreadStackSize());
  started.cx = JS_NewContext(maxHeapBytes);
  if (!started.cx)
    return started;
  // Promise jobs run from the engine's own queue (JsEngine's microtask checkpoint); this must come before
  // the self-hosted code.
  js::UseInternalJobQueues(started.cx);
  const auto built = BuiltSelfHostedCode();
  if (!JS::InitSelfHostedCode(started.cx, JS::SelfHostedCache(built.data(), built.size()), NoteCompiledAtStart)) {
    JS_DestroyContext(started.cx);
    started.cx = nullptr;
  }
  return started;
}

void PrepareEngineStart() {
  ThePreparation().Start();
}

bool SelfHostedCodeFromBuild() {
  return !compiledAtStart;
}

}  // namespace cef_internal
