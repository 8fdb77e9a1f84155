// What the renderer that hosts the script layer calls: making and releasing a frame's context,
// running the microtask checkpoint and forcing a garbage collection.
// Threading: renderer thread only.
#pragma once

#include "Platform/cef/CefV8.h"

namespace cef_embedder {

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
