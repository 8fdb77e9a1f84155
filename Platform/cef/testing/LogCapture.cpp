#include "Platform/cef/testing/LogCapture.h"

namespace cef_testing {

LogCapture::LogCapture()
    : previous_(cef_logging::SetLogSink([this](const cef_logging::LogEntry& entry) { entries_.push_back(entry); })) {}

LogCapture::~LogCapture() {
  cef_logging::SetLogSink(std::move(previous_));
}

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> messages;
  for (const auto& entry : entries_)
    messages.push_back(entry.message);
  return messages;
}

}  // namespace cef_testing
