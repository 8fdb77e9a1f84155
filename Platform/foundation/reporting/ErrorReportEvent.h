// The values of the error-reporting client: report levels, breadcrumbs, scopes and events, with their JSON
// form (the spool's line format).
// Threading: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/runtime/Clock.h"

namespace platform::reporting {

enum class Level { none, debug, info, warning, error, fatal };
std::string levelName(Level level);

using Context = std::map<std::string, nlohmann::json>;

struct Breadcrumb {
    Level level = Level::info;
    std::string category;
    std::optional<std::string> message;
    std::optional<std::map<std::string, std::string>> data;
    rt::WallTime timestamp{};
};

struct Message {
    std::string formatted;
    bool operator==(const Message&) const = default;
};

struct ExceptionRecord {
    std::string type;
    std::string value;
};

// What goes with events captured while it is in force: tags, contexts, the fingerprint and the breadcrumbs.
struct Scope {
    std::map<std::string, std::string> tags;
    std::map<std::string, Context> contexts;
    std::optional<std::vector<std::string>> fingerprint;

    void setTag(const std::string& key, const std::string& value) { tags[key] = value; }
    void setContext(const std::string& key, Context value) { contexts[key] = std::move(value); }
    void setFingerprint(std::vector<std::string> value) { fingerprint = std::move(value); }
};

struct Event {
    std::string eventId;
    rt::WallTime timestamp{};
    Level level = Level::error;
    std::optional<std::string> environment;
    std::optional<Message> message;
    std::vector<ExceptionRecord> exceptions;
    std::map<std::string, std::string> tags;
    std::optional<std::map<std::string, Context>> context;
    std::optional<std::vector<std::string>> fingerprint;
    std::vector<Breadcrumb> breadcrumbs;
    // "crash" for an uncaught exception recorded as the program ended.
    std::optional<std::string> mechanism;
};

nlohmann::json toJson(const Breadcrumb& breadcrumb);
nlohmann::json toJson(const Event& event);

}  // namespace platform::reporting
