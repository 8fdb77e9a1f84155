// UnifiedLog: the platform's unified logging as the programs use it: a handle per subsystem and category
// that takes one line of text at one of five levels (default, info, debug, error, fault) and tells whether
// it accepts a level. Lines go to standard error ("<subsystem>[<category>] <LEVEL>: text") and, when a
// systemd journal listens on this machine, to the journal too (with the subsystem and category as fields),
// through one datagram socket the process keeps; a line costs no allocation and two system calls.
// Which levels are accepted: VURIREV_LOG_LEVEL, read when the handle is made, names the lowest one (debug,
// info, default, error, fault); without it every level but debug, as the platform keeps debug lines only
// when asked.
// Tests install a capture sink: while one is installed, every accepted line goes to it and nowhere else.
// Threading: any thread; a line is written in one system call, so lines of several threads never mix.
// Lifetime: handles are plain values; the capture sink is process-wide until replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The platform's log types, with their raw values; other raw values may reach code that takes a level.
enum class OSLogType : std::uint8_t {
    default_ = 0x00,
    info = 0x01,
    debug = 0x02,
    error = 0x10,
    fault = 0x11
};

struct UnifiedLogEntry {
    std::string subsystem;
    std::string category;
    OSLogType level;
    std::string message;
};

using UnifiedLogSink = std::function<void(const UnifiedLogEntry&)>;

// Installs `sink` (null: back to standard error and the journal) and returns the one it replaces.
UnifiedLogSink setUnifiedLogCaptureSink(UnifiedLogSink sink);

class UnifiedLog {
  public:
    UnifiedLog(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Whether a line at `level` would be kept (as the environment named when the handle was made).
    bool isEnabled(OSLogType level) const;
    // Writes `message` at `level` when the level is accepted; the whole text is public.
    void log(OSLogType level, std::string_view message) const;

  private:
    void sendToJournal(OSLogType level, std::string_view message) const;

    std::string subsystem_;
    std::string category_;
    int lowestAcceptedRank_;
    std::string linePrefix_;     // "<subsystem>[<category>] "
    std::string journalFields_;  // the journal fields naming the handle, in their binary form
};

}  // namespace platform
