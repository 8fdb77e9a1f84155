#include "MenuBarApp/Logger/ProductionLogger.h"

#include <algorithm>
#include <vector>

#include "MenuBarApp/Configuration/Configuration.h"
#include "MenuBarApp/Logger/Logger.h"
#include "Platform/foundation/EscapedText.h"
#include "Platform/foundation/TextBounds.h"

namespace reporting = platform::reporting;

namespace {

constexpr double kMessageThrottleInterval = 60;
constexpr std::int64_t kMessageActivationCount = 20;
constexpr double kErrorThrottleInterval = 60;
constexpr std::int64_t kErrorActivationCount = 1;
constexpr double kErrorBackoff = 10.0;
// Texts and errors carry values from outside (a peer's name, a path, a count), so a long run meets ever new
// ones; each throttle keeps at most this many records (a run of ordinary work stays far below it).
constexpr std::size_t kMaxThrottleRecords = 8192;

int levelIndex(LogLevel level) {
    switch (level) {
        case LogLevel::default_:
            return 0;
        case LogLevel::info:
            return 1;
        case LogLevel::debug:
            return 2;
        case LogLevel::error:
            return 3;
        case LogLevel::fault:
            return 4;
    }
    return -1;
}

std::string uppercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return result;
}

std::string valueText(const platform::PlistValue& value) {
    if (const auto* text = value.asText()) return *text;
    return value.debugDescription();
}

platform::PlatformError errorFrom(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return asPlatformError(error);
    } catch (...) {
        return platform::PlatformError("std::exception", 0,
                                       {{platform::kNSLocalizedDescriptionKey, "unknown error"}});
    }
}

}  // namespace

ProductionLogger::ProductionLogger(platform::Url fileUrl, LoggerConfiguration configuration,
                                   reporting::ErrorReportClient& client, rt::Clock& clock)
    : fileUrl_(std::move(fileUrl)),
      client_(client),
      clock_(&clock),
      logMessageThrottle_(Throttle::Seconds(kMessageThrottleInterval), kMessageActivationCount, 1.0, clock),
      cloudErrorThrottle_(Throttle::Seconds(kErrorThrottleInterval), kErrorActivationCount, kErrorBackoff,
                          clock),
      logger_(configuration.subsystem, configuration.category),
      logsDebugLevel_(configuration.logsDebugLevel) {
    for (LogLevel level :
         {LogLevel::default_, LogLevel::info, LogLevel::debug, LogLevel::error, LogLevel::fault}) {
        fileLevelTexts_[levelIndex(level)] = "[" + uppercased(errorReportCategory(level)) + "] ";
    }
    fileWriter_ = std::make_unique<FileWriter>(fileUrl_, FileWriter::RotationConfiguration(5, 1.0), clock);

    // The separator marks the start of the run; a failure to write it is of no consequence.
    pendingFileWrites_.fetch_add(1, std::memory_order_relaxed);
    executor_.post([this] {
        try {
            fileWriter_->writeLogMessageSeparatorNow();
        } catch (...) {
        }
        pendingFileWrites_.fetch_sub(1, std::memory_order_acq_rel);
    });

    // The channel is worked out here without logging; its fallback line follows once the logger exists.
    const auto release = Configuration::Release::resolveDefault();
    const auto outcome = ErrorReporting::start(client_, release.release.rawValue());
    if (release.bundleFellBack) logReleaseFallback(*this);
    if (outcome.notStartedLine) {
        logMessage(*outcome.notStartedLine, LogLevel::info, LoggerTargets::all(), std::nullopt,
                   SourceLocation::current());
    }
    logMessage("Logging debug messages.", LogLevel::debug, LoggerTargets::all(), std::nullopt,
               SourceLocation::current());
}

ProductionLogger::~ProductionLogger() = default;

void ProductionLogger::logMessage(std::string message, LogLevel level, LoggerTargets targets,
                                  std::optional<std::string> location, SourceLocation site) {
    // The text is made here, on the caller's thread, in a buffer the thread keeps: the logger's turn then
    // only decides and writes, and the caller's strings are freed where they were made. A thread's kept
    // objects go before it ends, and a static object's destructor may log after the main thread's are gone:
    // from then on a call makes its text in a string of its own (`keptGone` has no destructor, so it can
    // still be read).
    thread_local bool keptGone = false;
    struct KeptText {
        std::string text;
        ~KeptText() { keptGone = true; }
    };
    thread_local KeptText kept;
    std::string own;
    std::string& text = keptGone ? own : kept.text;
    if (!makeText(message, level, location, site, text)) return;
    pendingFileWrites_.fetch_add(1, std::memory_order_relaxed);
    addCall({nullptr, 0, 0, logMessageThrottle_.hashOf(text), level, targets, site}, text);
}

void ProductionLogger::addCall(LogCall&& call, std::string_view text) {
    pendingCalls_.add(std::move(call), text, [this] { executor_.post([this] { runPendingCalls(); }); });
}

void ProductionLogger::runPendingCalls() {
    pendingCalls_.takeAll(calls_, callTexts_);
    for (std::size_t begin = 0; begin < calls_.size();) {
        if (calls_[begin].run) {
            calls_[begin].run();
            pendingFileWrites_.fetch_sub(1, std::memory_order_acq_rel);
            ++begin;
            continue;
        }
        std::size_t end = begin;
        while (end < calls_.size() && end - begin < std::size(prepared_) && !calls_[end].run) ++end;
        logMessages(begin, end);
        begin = end;
    }
    calls_.clear();
}

void ProductionLogger::logMessages(std::size_t begin, std::size_t end) {
    // In stages over the calls: their texts and hashes, each throttle slot read ahead; the values kept in
    // those slots read ahead; every throttle decision, which then finds its memory at hand; and only then
    // the sinks, whose system calls would otherwise come between a read ahead and its use.
    const std::size_t count = end - begin;
    for (std::size_t i = 0; i < count; ++i) {
        PreparedText& prepared = prepared_[i];
        const LogCall& call = calls_[begin + i];
        prepared.text.assign(callTexts_, call.textBegin, call.textSize);
        prepared.hash = call.textHash;
        logMessageThrottle_.readAhead(prepared.hash, false);
    }
    for (std::size_t i = 0; i < count; ++i) logMessageThrottle_.readAhead(prepared_[i].hash, true);
    for (std::size_t i = 0; i < count; ++i) {
        PreparedText& prepared = prepared_[i];
        prepared.passed = logMessageThrottle_.addCounting(prepared.text, prepared.hash);
    }
    logMessageThrottle_.forgetBeyond(kMaxThrottleRecords);
    for (std::size_t i = 0; i < count; ++i) {
        PreparedText& prepared = prepared_[i];
        const LogCall& call = calls_[begin + i];
        if (prepared.passed)
            logPassedText(prepared.text, *prepared.passed, call.level, call.targets, call.site);
    }
    // Once for the calls together: the count's cache line is the callers' too.
    pendingFileWrites_.fetch_sub(count, std::memory_order_acq_rel);
}

void ProductionLogger::logError(platform::PlatformError error, std::optional<std::string> messagePrefix,
                                LogLevel level, LoggerTargets targets, std::optional<std::string> location,
                                Tags tags, Fingerprint fingerprint, SourceLocation site) {
    pendingFileWrites_.fetch_add(1, std::memory_order_relaxed);
    addCall({[this, error = std::move(error), messagePrefix = std::move(messagePrefix), level, targets,
              location = std::move(location), tags = std::move(tags), fingerprint = std::move(fingerprint),
              site] {
                 isolatedLogError(error, messagePrefix, level, targets, location, tags, fingerprint, site);
             },
             0, 0, 0, level, targets, site},
            {});
}

std::string ProductionLogger::loggableText(std::string_view text) {
    std::string loggable;
    appendLoggableText(loggable, text);
    return loggable;
}

void ProductionLogger::appendLoggableText(std::string& out, std::string_view text) {
    if (text.size() <= kMaximumLineBytes) {
        platform::appendEscapedControlCharacters(out, text);
    } else {
        platform::appendEscapedControlCharacters(out, platform::shortenedText(text, kMaximumLineBytes));
    }
}

void ProductionLogger::isolatedLogMessage(std::string_view message, LogLevel level, LoggerTargets targets,
                                          const std::optional<std::string>& location, SourceLocation site) {
    if (!makeText(message, level, location, site, text_)) return;
    throttleAndLog(text_, level, targets, site);
}

void ProductionLogger::isolatedLogLoggableText(const std::string& message, LogLevel level,
                                               LoggerTargets targets,
                                               const std::optional<std::string>& location,
                                               SourceLocation site) {
    if (level == LogLevel::debug && !logsDebugLevel_) return;
    startText(level, location, site, text_);
    text_ += message;
    throttleAndLog(text_, level, targets, site);
}

bool ProductionLogger::makeText(std::string_view message, LogLevel level,
                                const std::optional<std::string>& location, SourceLocation site,
                                std::string& text) const {
    if (level == LogLevel::debug && !logsDebugLevel_) return false;
    startText(level, location, site, text);
    appendLoggableText(text, message);
    return true;
}

void ProductionLogger::startText(LogLevel level, const std::optional<std::string>& location,
                                 SourceLocation site, std::string& text) {
    text.clear();
    text += '[';
    if (location) {
        appendLoggableText(text, *location);
    } else {
        text += sourceName(site.file);
    }
    if (level == LogLevel::debug) {
        text += ':';
        text += site.function;
        text += ':';
        text += std::to_string(site.line);
    }
    text += "] ";
}

void ProductionLogger::throttleAndLog(std::string& text, LogLevel level, LoggerTargets targets,
                                      SourceLocation site) {
    // The throttle copies the text only the first time it sees it.
    const auto count = logMessageThrottle_.addCounting(text);
    logMessageThrottle_.forgetBeyond(kMaxThrottleRecords);
    if (count) logPassedText(text, *count, level, targets, site);
}

void ProductionLogger::logPassedText(std::string& text, std::int64_t count, LogLevel level,
                                     LoggerTargets targets, SourceLocation site) {
    if (count == 0) {
        text.insert(0, "[throttling] ");
    } else if (count > 0) {
        text.insert(0, "[throttled: " + std::to_string(count) + "] ");
    }
    logPrefixedMessage(text, level, targets, site);
}

void ProductionLogger::logPrefixedMessage(const std::string& prefixedText, LogLevel level,
                                          LoggerTargets targets, SourceLocation site) {
    // The one place lines are written: every sink gets the same bounded text (cut only when too long).
    std::string cut;
    if (prefixedText.size() > kMaximumTextBytes) cut = platform::boundedLine(prefixedText, kMaximumTextBytes);
    const std::string& text = prefixedText.size() > kMaximumTextBytes ? cut : prefixedText;
    if (targets.contains(LoggerTargets::systemLog())) logger_.log(level, text);
    if (targets.contains(LoggerTargets::logFile())) {
        const int index = levelIndex(level);
        writeToFile(index < 0 ? std::string_view("[UNKNOWN] ") : std::string_view(fileLevelTexts_[index]),
                    text);
    }
    // A client that was never started keeps nothing: no breadcrumb is made for it.
    if (targets.contains(LoggerTargets::errorReporting()) && client_.isEnabled()) {
        if (level == LogLevel::fault) {
            const std::vector<std::string> fingerprint{"{{ default }}", std::string(site.file),
                                                       std::string(site.function)};
            client_.captureMessage(text, [&](reporting::Scope& scope) { scope.setFingerprint(fingerprint); });
            leaveCaptureBreadcrumb(text, site.file, site.function);
        } else {
            reporting::Breadcrumb breadcrumb;
            breadcrumb.level = ErrorReporting::errorReportLevel(level);
            breadcrumb.category = std::string(errorReportCategory(level));
            breadcrumb.message = text;
            client_.addBreadcrumb(std::move(breadcrumb));
        }
    }
}

void ProductionLogger::leaveCaptureBreadcrumb(const std::string& message,
                                              std::optional<std::string_view> file,
                                              std::optional<std::string_view> function) {
    reporting::Breadcrumb breadcrumb;
    breadcrumb.level = reporting::Level::fatal;
    breadcrumb.category = "Fault";
    breadcrumb.message = message;
    if (file || function) {
        breadcrumb.data.emplace();
        if (file) (*breadcrumb.data)["file"] = std::string(*file);
        if (function) (*breadcrumb.data)["function"] = std::string(*function);
    }
    client_.addBreadcrumb(std::move(breadcrumb));
}

void ProductionLogger::isolatedLogError(const platform::PlatformError& error,
                                        const std::optional<std::string>& messagePrefix, LogLevel level,
                                        LoggerTargets targets, const std::optional<std::string>& location,
                                        const Tags& tags, const Fingerprint& fingerprint,
                                        SourceLocation site) {
    const std::string errorLocation = location ? *location
                                               : std::string(site.file) + ":" + std::string(site.function) +
                                                     ":" + std::to_string(site.line);
    const std::string text =
        messagePrefix ? *messagePrefix + ": " + error.localizedDescription() : error.localizedDescription();
    if (level == LogLevel::fault && targets.contains(LoggerTargets::errorReporting())) {
        if (sendErrorEvent(error, text, errorLocation, messagePrefix, tags, fingerprint, site)) {
            targets = targets.removing(LoggerTargets::errorReporting());
        }
    }
    isolatedLogMessage(text, level, targets, location, {site.file, kLogErrorFunction, kLogErrorLine});
    logUnderlyingErrorChain(error, level, targets.removing(LoggerTargets::errorReporting()), location,
                            site.file);
}

bool ProductionLogger::sendErrorEvent(const platform::PlatformError& error, const std::string& text,
                                      const std::string& location,
                                      const std::optional<std::string>& messagePrefix, const Tags& tags,
                                      const Fingerprint& fingerprint, SourceLocation site) {
    auto passed = cloudErrorThrottle_.add(ThrottledError{error, location, fingerprint});
    cloudErrorThrottle_.forgetBeyond(kMaxThrottleRecords);
    if (!passed) return false;
    const std::int64_t count = passed->second;
    client_.captureError(error, [&](reporting::Scope& scope) {
        scope.setTag("throttledCount", std::to_string(count));
        scope.setTag("errorSiteInfo", messagePrefix.value_or(""));
        for (const auto& [key, value] : tags) scope.setTag(key, value);
        scope.setFingerprint(fingerprint ? *fingerprint
                                         : std::vector<std::string>{"{{ default }}", std::string(site.file),
                                                                    std::string(site.function)});
    });
    leaveCaptureBreadcrumb(text, site.file, site.function);
    return true;
}

void ProductionLogger::logUnderlyingErrorChain(const platform::PlatformError& error, LogLevel level,
                                               LoggerTargets targets,
                                               const std::optional<std::string>& location,
                                               std::string_view file) {
    const platform::PlatformError* current = error.underlyingError().get();
    for (int depth = 1; current != nullptr; ++depth) {
        if (depth > kMaximumChainDepth) {
            isolatedLogMessage("Underlying error chain exceeded max depth (10), stopping.", level, targets,
                               location, {file, kChainFunction, kChainDepthLine});
            return;
        }
        // Each piece is escaped on its own; only the logger's own line feeds, each followed by two blanks,
        // join the lines, so no piece can make a line of its own.
        std::string lines =
            "Underlying error (" + std::to_string(depth) + "): domain=" + loggableText(current->domain()) +
            " code=" + std::to_string(current->code()) + " " + loggableText(current->localizedDescription());
        for (const auto& [key, value] : current->userInfo()) {  // a map: keys ascending
            if (key == platform::kNSUnderlyingErrorKey || key == platform::kNSLocalizedDescriptionKey)
                continue;
            lines += "\n  " + loggableText(key) + "=" + loggableText(valueText(value));
        }
        isolatedLogLoggableText(lines, level, targets, location, {file, kChainFunction, kChainLine});
        current = current->underlyingError().get();
    }
}

rt::Task<void> ProductionLogger::flush() {
    // Every earlier call's job has written its lines once this runs on the logger's executor.
    co_await rt::hopTo(executor_);
}

void ProductionLogger::writeToFile(std::string_view levelText, std::string_view text) {
    try {
        fileWriter_->writeLogMessageNow(levelText, text);
    } catch (...) {
        recoverFromWriteFailure(std::current_exception(), levelText, text);
    }
}

void ProductionLogger::recoverFromWriteFailure(std::exception_ptr failure, std::string_view levelText,
                                               std::string_view text) {
    // Report the first failure of the run, once.
    if (noLogFileWriteErrorReportedYet_) {
        noLogFileWriteErrorReportedYet_ = false;
        const auto error = errorFrom(failure);
        client_.captureError(error);
        leaveCaptureBreadcrumb("Failed writing to log file: " + error.localizedDescription(), std::nullopt,
                               std::nullopt);
    }
    // One more try for the line, on a new writer (at most one a minute).
    const rt::Instant now = clock_->now();
    if (lastWriterRecreation_ && now - *lastWriterRecreation_ < kWriterRecreationInterval) return;
    lastWriterRecreation_ = now;
    try {
        fileWriter_ =
            std::make_unique<FileWriter>(fileUrl_, FileWriter::RotationConfiguration(5, 1.0), *clock_);
        fileWriter_->writeLogMessageNow(levelText, text);
    } catch (...) {
        // Lost; the next failure of the new writer is dealt with in the same way.
    }
}
