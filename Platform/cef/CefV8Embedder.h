// What the renderer that hosts the script layer calls: making and releasing a frame's context,
// running the microtask checkpoint and forcing a garbage collection.
// Threading: renderer thread only.
#pragma once

#include "Platform/cef/CefV8.h"

namespace cef_embedder {

// Begins the engine's start where it needs no engine, on a thread of its own, so that the first context
// comes sooner; the renderer calls it as its role begins, before its other work. Once per process, before
// the first context and before the process starts threads of its own.
void PrepareEngineStart();

// A new context with a fresh global object for the frame's document. Every context shares the
// process's one compartment.
CefRefPtr<CefV8Context> CreateV8Context(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);

// Releases the context: it becomes invalid and so does every value made in it.
void ReleaseV8Context(const CefRefPtr<CefV8Context>& context);

// Runs pending promise jobs unless script is on the stack (as a browser does after a task).
void RunMicrotasks();

// A full, non-incremental garbage collection.
void CollectGarbage();

}  // namespace cef_embedder
