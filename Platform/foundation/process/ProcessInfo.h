// ProcessInfo: facts about the running process and other processes, read from /proc and the C library as
// the platform's process information and libproc offer them: the executable's path and name, a globally
// unique text, environment variables, and the executable path of any process by its identifier.
// Threading: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

namespace ProcessInfo {

// The absolute path of this process's executable (/proc/self/exe); the path it was started from also when
// the file has since been removed or replaced.
std::string executablePath();
// The executable's file name.
std::string processName();
std::int32_t processIdentifier();
// A fresh random identifier in the platform's form: upper-case hexadecimal in groups of 8-4-4-4-12.
std::string globallyUniqueString();
// The variable's value (possibly empty), or absent when it is not set.
std::optional<std::string> environmentValue(const char* name);

}  // namespace ProcessInfo

// The stand-in for libproc's call: writes the executable path of process `pid` into `buffer` (not
// terminated) and returns its length; 0 when the process does not exist or the path does not fit in
// `size` bytes; -1 with errno set when the path cannot be read (for example EACCES). The path is the one the
// program was started from, also when its file has since been removed or replaced.
int proc_pidpath(std::int32_t pid, void* buffer, std::uint32_t size);

}  // namespace platform
