// Diagnostics: the one place where the runtime reports what nobody else can receive: an error thrown by a
// queued job or by a task whose result nobody reads, and misuse such as a continuation dropped unresumed.
// Threading: report() may be called from any thread; the sink is swapped under a lock.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace rt {

using DiagnosticsSink = std::function<void(const std::string& message)>;

// Replaces the sink (the default writes to standard error) and returns the previous one.
DiagnosticsSink setDiagnosticsSink(DiagnosticsSink sink);

// A diagnostic line has at most this many bytes (its "[runtime] " and line end aside).
inline constexpr std::size_t kMaximumDiagnosticBytes = 8u << 10;

// Hands `message` to the sink as one line: escaped (platform::escapeControlCharacters), so a name another
// process chose can neither end the line nor forge another, and bounded at kMaximumDiagnosticBytes with a
// note that it was cut (platform::boundedLine).
void reportDiagnostic(const std::string& message);

// Reports an exception that escaped a job or an unobserved task. `where` names the place.
void reportUnhandledError(std::exception_ptr error, const std::string& where);

// A readable text of an exception: its what() or a fixed text for non-standard exceptions.
std::string describeException(std::exception_ptr error);

}  // namespace rt
