// Collects the log lines written while it exists (installs itself as the log sink and puts the
// previous sink back when destroyed). Threading: the test thread only.
#pragma once

#include <string>
#include <vector>

#include "Platform/cef/CefLogging.h"

namespace cef_testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<cef_logging::LogEntry>& entries() const { return entries_; }
  std::vector<std::string> Messages() const;
  void Clear() { entries_.clear(); }

 private:
  std::vector<cef_logging::LogEntry> entries_;
  cef_logging::LogSink previous_;
};

}  // namespace cef_testing
