// Facts about the running process and others: the machine's architecture, whether the process runs in
// the application sandbox, the time since boot and the boot date, and the executable path and name of a
// process by its identifier.
// Threading: any thread; nothing is cached.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Runtime.h"

namespace ProcessInfo {

// The kernel's machine name (for example x86_64 or aarch64), "unknown" when it cannot be read.
std::string architecture();
// True when "APP_SANDBOX_CONTAINER_ID" is set in the environment, whatever its value.
bool isSandboxed();
// Seconds since boot, counting time asleep (the continuous clock of `clock`).
double timeSinceBoot(rt::Clock& clock = rt::currentClock());
// The wall-clock date of the boot: now minus timeSinceBoot.
rt::WallTime bootTime(rt::Clock& clock = rt::currentClock());

}  // namespace ProcessInfo

namespace ProcessIdentifier {

// The failures of processPath and processName; a plain error compared by case and values.
class Error : public std::exception {
  public:
    enum class Case { errno_, unexpectedProcessPath, emptyProcessPath };

    static Error errnoError(std::int32_t code, std::string message) {
        return Error(Case::errno_, code, std::move(message));
    }
    static Error unexpectedProcessPath(std::string path) {
        return Error(Case::unexpectedProcessPath, 0, std::move(path));
    }
    static Error emptyProcessPath() { return Error(Case::emptyProcessPath, 0, {}); }

    Case errorCase() const { return case_; }
    std::int32_t code() const { return code_; }
    // The message of an errno case, the path of an unexpectedProcessPath case.
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return what_.c_str(); }
    bool operator==(const Error& other) const {
        return case_ == other.case_ && code_ == other.code_ && text_ == other.text_;
    }

  private:
    Error(Case errorCase, std::int32_t code, std::string text);
    Case case_;
    std::int32_t code_;
    std::string text_;
    std::string what_;
};

// The executable path of process `pid`; empty when the process does not exist. Throws Error (errno case).
std::string processPath(std::int32_t pid);
// The last component of processPath. Throws Error.
std::string processName(std::int32_t pid);

}  // namespace ProcessIdentifier
