// OSLogger: the stand-in for the platform's unified logging: a logger names a subsystem and a category,
// and each line has a level. Lines go to standard error as "<subsystem>[<category>] <level>: <message>",
// or to the sink a test installs (setOSLogSink) to read them.
// Threading: any thread; the sink is called on the logging thread, one line at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class OSLogType { debug, info, defaultLevel, error, fault };

class OSLogger {
  public:
    OSLogger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void log(OSLogType type, std::string_view message) const;

  private:
    std::string subsystem_;
    std::string category_;
};

using OSLogSink = std::function<void(const OSLogger& logger, OSLogType type, const std::string& message)>;
// Installs `sink` (empty: standard error) and returns the one it replaces.
OSLogSink setOSLogSink(OSLogSink sink);

}  // namespace platform
