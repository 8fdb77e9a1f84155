// EngineStart: the steps that start the process's script engine quickly. The engine's self-hosted code
// (the parts of its standard library it writes in script) comes compiled from the build and linked into
// the program, so a start only loads it; the engine's background work (parallel collection, off-thread
// compilation) runs on a pool of ours whose threads start when that work first arrives, not at start.
// Threading: the engine's thread (JsEngine's constructor and destructor). Lifetime: the helper pool lives
// from StartEngine until after JS_ShutDown.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/runtime/ThreadPool.h"

struct JSContext;

namespace cef_internal {

struct StartedEngine {
  JSContext* cx = nullptr;
  std::unique_ptr<rt::ThreadPool> helperTasks;  // destroy only after JS_ShutDown
};

// Begins the work of the engine's start that needs no engine (mapping its code and the heap its start
// grows into) on a thread of its own, while the caller goes on with its own start; StartEngine waits for
// it. Also spares JS_Init the thread it would start to learn the process's creation time (through the
// process's environment). Once per process, before StartEngine and before the process starts other
// threads of its own.
void PrepareEngineStart();

// JS_Init, the helper pool, the context (its heap limited to `maxHeapBytes`, promise jobs on the engine's
// internal queue) and its self-hosted code.
// `cx` is null when the engine did not start.
StartedEngine StartEngine(std::uint32_t maxHeapBytes);

// Whether this process's engine loaded its self-hosted code from the build (false: it compiled it at
// start, as the build's copy did not match the engine library).
bool SelfHostedCodeFromBuild();

}  // namespace cef_internal
