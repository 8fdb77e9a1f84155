// Diagnostics: the one place where the runtime reports what nobody else can receive: an error thrown by a
// queued job or by a task whose result nobody reads, and misuse such as a continuation dropped unresumed.
// Threading: report() may be called from any thread; the sink is swapped under a lock.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace rt {

using DiagnosticsSink = std::function<void(const std::string& message)>;

// Replaces the sink (the default writes to standard error) and returns the previous one.
DiagnosticsSink setDiagnosticsSink(DiagnosticsSink sink);

void reportDiagnostic(const std::string& message);

// Reports an exception that escaped a job or an unobserved task. `where` names the place.
void reportUnhandledError(std::exception_ptr error, const std::string& where);

// A readable text of an exception: its what() or a fixed text for non-standard exceptions.
std::string describeException(std::exception_ptr error);

}  // namespace rt
