#include "Platform/cef/CefLogging.h"

#include <cstdio>
#include <utility>

namespace cef_logging {
namespace {

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

int& MinLevel() {
  static int level = LOGSEVERITY_INFO;
  return level;
}

const char* SeverityName(LogSeverity severity) {
  switch (severity) {
    case LOGSEVERITY_VERBOSE:
      return "VERBOSE";
    case LOGSEVERITY_INFO:
      return "INFO";
    case LOGSEVERITY_WARNING:
      return "WARNING";
    case LOGSEVERITY_ERROR:
      return "ERROR";
    case LOGSEVERITY_FATAL:
      return "FATAL";
  }
  return "UNKNOWN";
}

}  // namespace

std::string LogEntry::Location() const {
  std::string path = file;
  // A compiler cache may hand the compiler paths relative to the build folder ("../Helper/...").
  while (path.starts_with("../") || path.starts_with("./"))
    path.erase(0, path.find('/') + 1);
  // Sources are compiled with paths relative to the project root; drop the top folder.
  if (const auto slash = path.find('/'); slash != std::string::npos && path.front() != '/') {
    path.erase(0, slash + 1);
  }
  const auto lastSlash = path.rfind('/');
  if (const auto dot = path.rfind('.');
      dot != std::string::npos && (lastSlash == std::string::npos || dot > lastSlash)) {
    path.erase(dot);
  }
  return path;
}

LogSink SetLogSink(LogSink sink) {
  return std::exchange(Sink(), std::move(sink));
}

void SetMinLogLevel(int severity) {
  MinLevel() = severity;
}

int GetMinLogLevel() {
  return MinLevel();
}

bool ShouldCreateLogMessage(int severity) {
  return severity >= MinLevel();
}

LogMessage::LogMessage(LogSeverity severity, const char* file, int line)
    : severity_(severity), file_(file), line_(line) {}

LogMessage::~LogMessage() {
  LogEntry entry{severity_, file_ ? file_ : "", line_, stream_.str()};
  if (const LogSink& sink = Sink()) {
    sink(entry);
    return;
  }
  std::fprintf(stderr, "[%s:%s(%d)] %s\n", SeverityName(severity_), entry.Location().c_str(), line_,
               entry.message.c_str());
}

}  // namespace cef_logging
