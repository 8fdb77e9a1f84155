#include "Platform/runtime/Diagnostics.h"

#include <cstdio>
#include <mutex>

#include "Platform/foundation/EscapedText.h"
#include "Platform/foundation/TextBounds.h"

namespace rt {
namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

DiagnosticsSink& sinkSlot() {
    static DiagnosticsSink sink;
    return sink;
}

}  // namespace

DiagnosticsSink setDiagnosticsSink(DiagnosticsSink sink) {
    std::lock_guard lock(sinkMutex());
    std::swap(sinkSlot(), sink);
    return sink;
}

void reportDiagnostic(const std::string& message) {
    // Messages carry names other processes chose (socket files, peers' texts): one line each, escaped and
    // bounded, whatever sink takes them.
    const std::string line =
        platform::boundedLine(platform::escapeControlCharacters(message), kMaximumDiagnosticBytes);
    DiagnosticsSink sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = sinkSlot();
    }
    if (sink) {
        sink(line);
    } else {
        std::fprintf(stderr, "[runtime] %s\n", line.c_str());
    }
}

std::string describeException(std::exception_ptr error) {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "non-standard exception";
    }
}

void reportUnhandledError(std::exception_ptr error, const std::string& where) {
    reportDiagnostic("unhandled error in " + where + ": " + describeException(error));
}

}  // namespace rt
