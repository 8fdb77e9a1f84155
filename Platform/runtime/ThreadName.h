// ThreadName: names the calling thread, so a look at a process's threads (ps -L, /proc/<pid>/task, a
// debugger) tells which one is which. Every thread the platform layer starts for a loop of its own names
// itself this way.
// Threading: names only the calling thread; call it from the thread, first thing.
// Lifetime: the name lasts as long as the thread (or until it is named again).
#pragma once

#include <cstddef>
#include <string_view>

namespace rt {

// The longest name the system keeps, in bytes (its buffer of 16 less the terminating zero).
inline constexpr std::size_t kMaxThreadNameBytes = 15;

// Names the calling thread `name`, cut to its first kMaxThreadNameBytes bytes.
void nameCurrentThread(std::string_view name);

}  // namespace rt
