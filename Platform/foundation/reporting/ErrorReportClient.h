// ErrorReportClient: the error-reporting service client as the agent uses it: started once with options,
// a current scope (tags, contexts, fingerprint) configured through a callback, messages and errors
// captured with an optional scope callback of their own, breadcrumbs kept in a bounded ring, and the
// before-breadcrumb and before-send hooks. Nothing is ever sent over the network: each event that leaves
// is written as one JSON object on one line to the spool file "events.jsonl" in the folder given by the
// options (by default <state folder>/ErrorReports, see PlatformPaths), folder 0700, file 0600, with its
// breadcrumbs and scope. The spool stops taking events at kMaximumSpoolBytes. Texts are bounded on the way
// in: a message, an exception's type and value, a breadcrumb's category, message and data values keep at
// most kMaximumTextBytes (shortenedText).
// With uncaught-exception reporting on, an exception that ends the program (std::terminate with a
// current exception) is written as a "crash" event before the previous terminate handler runs.
// A client that was never started takes every call and does nothing.
// Threading: every call may come from any thread; calls are serialised by one lock, and the hooks and
// scope callbacks run under it (they must not call back into the client).
// Lifetime: the process-wide client (shared()) lives until the process ends; other instances (tests) must
// outlive the calls made on them, and the one that took over uncaught exceptions hands them back when
// destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/reporting/ErrorReportEvent.h"
#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Runtime.h"

namespace platform::reporting {

struct Options {
    std::string dsn;  // the service endpoint; only its presence matters here
    std::optional<std::string> environment;
    bool enableAppHangTracking = true;
    bool enableUncaughtExceptionReporting = true;
    bool attachStacktrace = false;
    std::size_t maxBreadcrumbs = 100;
    // Returns the breadcrumb to keep, or nothing to drop it.
    std::function<std::optional<Breadcrumb>(Breadcrumb)> beforeBreadcrumb;
    // Returns the event to send, or nothing to drop it.
    std::function<std::optional<Event>(Event)> beforeSend;
    // Where the spool lies; empty: <stateFolder()>/ErrorReports.
    std::filesystem::path spoolFolder;
};

class ErrorReportClient {
  public:
    static constexpr std::size_t kMaximumSpoolBytes = 8u << 20;
    static constexpr std::size_t kMaximumTextBytes = 8u << 10;

    explicit ErrorReportClient(rt::Clock& clock = rt::currentClock());
    ~ErrorReportClient();
    ErrorReportClient(const ErrorReportClient&) = delete;
    ErrorReportClient& operator=(const ErrorReportClient&) = delete;

    static ErrorReportClient& shared();

    // Starts the client; a second start is ignored.
    void start(Options options);
    bool isEnabled() const;

    void configureScope(const std::function<void(Scope&)>& configure);
    void captureMessage(const std::string& text, const std::function<void(Scope&)>& configure = {});
    void captureError(const PlatformError& error, const std::function<void(Scope&)>& configure = {});
    void addBreadcrumb(Breadcrumb breadcrumb);

    // The spool file (whether or not it exists yet).
    std::filesystem::path spoolFile() const;

  private:
    void captureLocked(Event event, const std::function<void(Scope&)>& configure);
    void writeLocked(const Event& event);
    static void onTerminate();

    rt::Clock* clock_;
    mutable std::mutex mutex_;
    std::atomic<bool> started_{false};  // set once, under mutex_; isEnabled() reads it without
    Options options_;
    Scope scope_;
    std::deque<Breadcrumb> breadcrumbs_;
    std::size_t spoolBytes_ = 0;
    bool ownsTerminateHandler_ = false;
};

}  // namespace platform::reporting
