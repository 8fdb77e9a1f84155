// StreamLogger: the extension's one log. Every line gets the prefix and a local time stamp
// ("<prefix> yyyy-MM-dd HH:mm:ss.SSS <message>") and enters a bounded queue of queueCapacity lines (a
// full queue refuses the new line); the bare message also goes, through a throttle, to the platform log.
// The lines leave in one of two modes: push (a timer on the logger's own queue drains the queue
// firstPushDelay after start and every pushInterval after that and announces the batch, joined by
// ">//<", as a change of 'logg' on the source stream; after the first, the timer is armed only while lines
// wait, for the next of those times, so an idle camera is never woken by its log) or pull (each host write
// of 'logg' takes one line through popLogEntry). A message longer than maxMessageBytes is shortened, and a
// batch holds at most maxBatchBytes: lines that do not fit wait for the next tick, so one long line never
// costs another line its place.
// Threading: pushLogEntry and popLogEntry from any thread; the throttle is called under the logger's own
// lock, so the queues that log may share it. Batches run on the logging queue, one at a time.
// Lifetime: owned by the device source. Destruction cancels the push timer; a batch already running
// finishes first, and the timer holds the logger weakly.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "CameraExtension/BoundedSafeQueue.h"
#include "Common/Throttle/ThrottleProtocol.h"
#include "Platform/cmio/extension/ExtensionStream.h"
#include "Platform/foundation/log/OSLog.h"
#include "Platform/runtime/DispatchQueue.h"

enum class LogBehavior { standard, inBandOnly };

struct StreamLoggerErrorCases {
    struct alreadyStarted {
        bool operator==(const alreadyStarted&) const = default;
    };
};

class StreamLoggerError
    : public StreamLoggerErrorCases,
      public BaseErrorWithAssociatedValues<StreamLoggerError, StreamLoggerErrorCases::alreadyStarted> {
  public:
    using BaseErrorWithAssociatedValues::BaseErrorWithAssociatedValues;
    static std::string domain() { return "CameraExtension.StreamLogger"; }
    static std::vector<StreamLoggerError> allCases() { return {alreadyStarted{}}; }
    static std::string message(const alreadyStarted&) {
        return "Logger can't be started because it is already running.";
    }
};

class StreamLogger : public std::enable_shared_from_this<StreamLogger> {
  public:
    using Error = StreamLoggerError;
    static constexpr std::size_t queueCapacity = 200;
    static constexpr std::chrono::milliseconds firstPushDelay{500};
    static constexpr std::chrono::milliseconds pushInterval{200};
    static constexpr std::size_t maxMessageBytes = 4096;
    // Well inside what one announcement may carry to another process, escapes of every byte included.
    static constexpr std::size_t maxBatchBytes = 32 * 1024;

    struct Push {
        std::shared_ptr<CMIOExtensionStream> stream;
    };
    struct Pull {};
    using Mode = std::variant<Push, Pull>;

    // Each argument may be absent: no prefix (the empty text), a pass-through throttle, no platform log.
    static std::shared_ptr<StreamLogger> make(std::optional<std::string> messagePrefix,
                                              std::shared_ptr<StringThrottleProtocol> throttle,
                                              std::optional<platform::OSLogger> logger);
    ~StreamLogger();

    // Throws Error (alreadyStarted) unless not yet started.
    void start(Mode mode);
    void pushLogEntry(const std::string& message, LogBehavior behavior = LogBehavior::standard);
    // Pull mode: the oldest line, or the empty text; otherwise the unsupported-mode text.
    std::string popLogEntry();

    bool isPushing() const;
    bool isPulled() const;

  private:
    StreamLogger(std::string prefix, std::shared_ptr<StringThrottleProtocol> throttle,
                 std::optional<platform::OSLogger> logger);
    void pullLogQueue(const std::shared_ptr<CMIOExtensionStream>& stream);
    // Arms the push timer for the next push time unless it is armed; push mode only.
    void armPushTimer();
    // On the logging queue: announces a batch and re-arms the timer while lines wait.
    void pushBatch(const std::shared_ptr<CMIOExtensionStream>& stream);

    enum class State { initialized, pushing, pulled };

    const std::string logMessagePrefix_;
    const std::optional<platform::OSLogger> systemLogger_;
    BoundedSafeQueue<std::string> logQueue_{static_cast<std::int64_t>(queueCapacity),
                                            BoundedSafeQueue<std::string>::PreservationPolicy::oldest};
    const std::shared_ptr<StringThrottleProtocol> throttle_;
    mutable std::mutex mutex_;  // guards state_ and the throttle
    State state_ = State::initialized;
    std::unique_ptr<rt::DispatchQueue> loggingQueue_;
    std::unique_ptr<rt::DispatchTimerSource> pushTimer_;
    rt::Instant firstPush_{};  // when the first batch goes; later ones go whole push intervals after it
    bool pushArmed_ = false;   // guarded by mutex_
    std::optional<std::string> carried_;  // the line the last batch had no room for; logging queue only
};

// A text from outside as a log line quotes it: whole when it has at most `limit` bytes, else its first
// bytes (cut at a character boundary), "…" and the whole length.
std::string shortenedForLog(std::string_view text, std::size_t limit = 200);

// The local time stamp of a log line: "yyyy-MM-dd HH:mm:ss.SSS".
std::string streamLogTimestamp(rt::WallTime time);
