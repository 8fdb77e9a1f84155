// ProductionLogger: the agent's logger. A message goes to up to three sinks: the unified system log, the
// rotating log file (FileWriter, five copies of 1 MiB) and the error-reporting client. The logger puts the
// source's name in front of each message, drops debug messages unless debug logging is on, throttles
// repeated texts (each text passes 20 times, then about once a minute), reports errors at fault level as
// error events (throttled per error, location and fingerprint) and logs an error's underlying errors.
// Every message has its control characters escaped before it reaches any sink, so a text from a peer
// cannot write a line of its own, and every line is bounded (kMaximumLineBytes) where it is written.
// After a failed file write the failure is reported once; the logger then makes a new FileWriter (at most
// once a minute) and writes the line once more, so one failure does not end file logging.
// Threading: logMessage and logError may be called from any thread and return at once, so the caller never
// waits for the file. logMessage makes the message's text (source prefix, escaped and bounded message) and
// its throttle hash on the caller's thread; each queues its call (PendingLogCalls); one job on the logger's
// serial executor (on the runtime's pool) takes every call waiting, throttles and writes. The jobs write each
// message's file line themselves, one write a line, through the file writer the logger serialises: lines
// reach the file in the order the logger handled the messages, each caller's in its own.
// Lifetime: the process-wide logger lives until the process ends. Another instance must be idle when
// destroyed (pendingFileWrites() zero, its jobs run): queued jobs are dropped with the executor.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/FileWriter/FileWriter.h"
#include "Common/Throttle/MultipleValues.h"
#include "MenuBarApp/Logger/ErrorReporting.h"
#include "MenuBarApp/Logger/LoggerProtocol.h"
#include "MenuBarApp/Logger/PendingLogCalls.h"
#include "Platform/foundation/log/UnifiedLog.h"
#include "Platform/foundation/reporting/ErrorReportClient.h"
#include "Platform/foundation/url/Url.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Task.h"

class ProductionLogger final : public LoggerProtocol {
  public:
    static constexpr char kLogErrorFunction[] =
        "isolatedLogError(_:messagePrefix:level:targets:location:tags:fingerprint:file:function:line:)";
    static constexpr std::uint32_t kLogErrorLine = 304;
    static constexpr char kChainFunction[] = "logUnderlyingErrorChain(of:level:targets:location:file:)";
    static constexpr std::uint32_t kChainLine = 332;
    static constexpr std::uint32_t kChainDepthLine = 322;
    static constexpr int kMaximumChainDepth = 10;
    static constexpr auto kWriterRecreationInterval = std::chrono::seconds(60);
    // A line of the log file has at most this many bytes, time stamp, level and line end included.
    static constexpr std::size_t kMaximumLineBytes = 8u << 10;
    // The text every sink gets (throttle marks, source prefix and message) has at most this many bytes:
    // a longer one is cut where it is written, saying so (platform::boundedLine), with room left for the
    // file line's time stamp, blank, longest level ("[DEFAULT] ") and line end.
    static constexpr std::size_t kMaximumTextBytes = kMaximumLineBytes - 24 - 10 - 1;

    // `text` as it may stand in a line: its control characters escaped (platform::escapeControlCharacters),
    // so a peer's text can neither make nor end a line; a text past kMaximumLineBytes is shortened first,
    // which keeps the work and the throttle's keys bounded.
    static std::string loggableText(std::string_view text);

    // Makes the file writer (throws what FileWriter throws when the file cannot be made), writes the
    // separator line, starts error reporting and logs the start lines.
    ProductionLogger(
        platform::Url fileUrl, LoggerConfiguration configuration,
        platform::reporting::ErrorReportClient& client = platform::reporting::ErrorReportClient::shared(),
        rt::Clock& clock = rt::currentClock());
    ~ProductionLogger() override;
    ProductionLogger(const ProductionLogger&) = delete;
    ProductionLogger& operator=(const ProductionLogger&) = delete;

    void logMessage(std::string message, LogLevel level, LoggerTargets targets,
                    std::optional<std::string> location, SourceLocation site) override;
    void logError(platform::PlatformError error, std::optional<std::string> messagePrefix, LogLevel level,
                  LoggerTargets targets, std::optional<std::string> location, Tags tags,
                  Fingerprint fingerprint, SourceLocation site) override;

    // Ends once every call made before it has been handled and its file line has reached the file (or
    // failed). For tools, benchmarks and tests; the agent never waits for its logger.
    rt::Task<void> flush();

    // Calls handed to the logger and not yet handled (their file lines written, or failed and dealt with).
    std::size_t pendingFileWrites() const { return pendingFileWrites_.load(std::memory_order_acquire); }
    // How many texts the message throttle keeps a record of; read only while no call is being handled.
    std::size_t throttledTextCount() const { return logMessageThrottle_.recordCount(); }
    bool logsDebugLevel() const { return logsDebugLevel_; }

  private:
    // The message bounded and escaped, then logged.
    void isolatedLogMessage(std::string_view message, LogLevel level, LoggerTargets targets,
                            const std::optional<std::string>& location, SourceLocation site);
    // Prefixes, throttles and writes a message already made loggable.
    void isolatedLogLoggableText(const std::string& message, LogLevel level, LoggerTargets targets,
                                 const std::optional<std::string>& location, SourceLocation site);
    // loggableText appended to `out`.
    static void appendLoggableText(std::string& out, std::string_view text);
    // `text` made to hold the source prefix ("[name] ", with function and line for debug lines).
    static void startText(LogLevel level, const std::optional<std::string>& location, SourceLocation site,
                          std::string& text);
    // `text` made to hold the prefix and the loggable message; false when the level is not logged.
    bool makeText(std::string_view message, LogLevel level, const std::optional<std::string>& location,
                  SourceLocation site, std::string& text) const;
    // `text` through the message throttle; when it passes, on to logPassedText.
    void throttleAndLog(std::string& text, LogLevel level, LoggerTargets targets, SourceLocation site);
    // A text the throttle let pass with `count`: its throttle mark in front, then to the sinks.
    void logPassedText(std::string& text, std::int64_t count, LogLevel level, LoggerTargets targets,
                       SourceLocation site);
    // The message calls calls_[begin, end), at most std::size(prepared_) of them, decided together.
    void logMessages(std::size_t begin, std::size_t end);
    // Queues `call` with its text, posting a turn for it when none is due.
    void addCall(LogCall&& call, std::string_view text);
    // A turn on the executor: every call waiting, in the order they came.
    void runPendingCalls();
    void isolatedLogError(const platform::PlatformError& error,
                          const std::optional<std::string>& messagePrefix, LogLevel level,
                          LoggerTargets targets, const std::optional<std::string>& location, const Tags& tags,
                          const Fingerprint& fingerprint, SourceLocation site);
    void logPrefixedMessage(const std::string& text, LogLevel level, LoggerTargets targets,
                            SourceLocation site);
    void logUnderlyingErrorChain(const platform::PlatformError& error, LogLevel level, LoggerTargets targets,
                                 const std::optional<std::string>& location, std::string_view file);
    bool sendErrorEvent(const platform::PlatformError& error, const std::string& text,
                        const std::string& location, const std::optional<std::string>& messagePrefix,
                        const Tags& tags, const Fingerprint& fingerprint, SourceLocation site);
    void leaveCaptureBreadcrumb(const std::string& message, std::optional<std::string_view> file,
                                std::optional<std::string_view> function);

    // On the logger's executor: one file line (level text, then text), written at once (a failed write is
    // dealt with there).
    void writeToFile(std::string_view levelText, std::string_view text);
    void recoverFromWriteFailure(std::exception_ptr failure, std::string_view levelText,
                                 std::string_view text);

    platform::Url fileUrl_;
    platform::reporting::ErrorReportClient& client_;
    rt::Clock* clock_;
    bool noLogFileWriteErrorReportedYet_ = true;
    Throttle::MultipleValues<std::string> logMessageThrottle_;
    Throttle::MultipleValues<ThrottledError, ThrottledErrorHash> cloudErrorThrottle_;
    platform::UnifiedLog logger_;
    bool logsDebugLevel_;
    std::string fileLevelTexts_[5];
    std::unique_ptr<FileWriter> fileWriter_;  // serialised by executor_: only its ...Now calls are used
    std::optional<rt::Instant> lastWriterRecreation_;
    std::string text_;  // the text being made (source prefix and message), kept to reuse its storage
    // A message call's text in logMessages, with its hash and the throttle's decision.
    struct PreparedText {
        std::string text;
        std::size_t hash = 0;
        std::optional<std::int64_t> passed;  // nothing: held back
    };
    PreparedText prepared_[32];
    // What every calling thread writes, on cache lines of its own: the turn's state beside it would move
    // between the callers' cores and the turn's with every call.
    alignas(64) std::atomic<std::size_t> pendingFileWrites_{0};
    PendingLogCalls pendingCalls_;
    alignas(64) std::vector<LogCall> calls_;  // the calls of the turn under way
    std::string callTexts_;                   // their texts
    rt::SerialExecutor executor_{"ProductionLogger"};
};
