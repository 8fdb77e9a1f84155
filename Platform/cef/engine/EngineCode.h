// EngineCode: the script engine library's machine code as the dynamic loader mapped it, and mapping all
// of it into the process's page tables in one step. The engine's start runs code spread over most of the
// library; left to itself, the system maps that code on first use, one page fault for each small stretch,
// and each fault costs many times what mapping the same stretch costs within one call.
// Threading: any thread. Lifetime: the range is the library's for as long as the process runs.
#pragma once

#include <cstddef>
#include <span>

namespace cef_internal {

// The engine library's executable segment, whole pages; empty when it cannot be found.
std::span<const std::byte> EngineCode();

// Maps every page of EngineCode() ahead of use. False when the system cannot (an older kernel, or the
// code was not found): the code is then mapped on first use, as always.
bool MapEngineCode();

}  // namespace cef_internal
