// Logging of the browser layer: LOG(ERROR) << ... style messages with a minimum severity and a
// replaceable sink (tests install one to read the lines; without one lines go to stderr).
// Threading: the sink and the minimum severity are meant to be set on the renderer thread while no
// line is being written; writing lines is safe from the thread that owns the layer.
#pragma once

#include <functional>
#include <sstream>
#include <string>

namespace cef_logging {

enum LogSeverity : int {
  LOGSEVERITY_VERBOSE = -1,
  LOGSEVERITY_INFO = 0,
  LOGSEVERITY_WARNING = 1,
  LOGSEVERITY_ERROR = 2,
  LOGSEVERITY_FATAL = 3,
};

struct LogEntry {
  LogSeverity severity = LOGSEVERITY_INFO;
  std::string file;  // the source file as compiled
  int line = 0;
  std::string message;

  // The source as "area/file" without the project's top folder and without extension,
  // e.g. "common/v8_utility" for Helper/common/v8_utility.cpp.
  [[nodiscard]] std::string Location() const;
};

using LogSink = std::function<void(const LogEntry&)>;

// Installs a sink and returns the one it replaces (an empty sink writes to stderr).
LogSink SetLogSink(LogSink sink);
void SetMinLogLevel(int severity);
[[nodiscard]] int GetMinLogLevel();
[[nodiscard]] bool ShouldCreateLogMessage(int severity);

class LogMessage {
 public:
  LogMessage(LogSeverity severity, const char* file, int line);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  std::ostream& stream() { return stream_; }

 private:
  LogSeverity severity_;
  const char* file_;
  int line_;
  std::ostringstream stream_;
};

// Lets the macro below turn a stream expression into void.
struct LogMessageVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace cef_logging

#define LOG_IS_ON(severity) (::cef_logging::ShouldCreateLogMessage(::cef_logging::LOGSEVERITY_##severity))

#define LOG(severity)                        \
  !LOG_IS_ON(severity)                       \
      ? (void)0                              \
      : ::cef_logging::LogMessageVoidify() & \
            ::cef_logging::LogMessage(::cef_logging::LOGSEVERITY_##severity, __FILE__, __LINE__).stream()
