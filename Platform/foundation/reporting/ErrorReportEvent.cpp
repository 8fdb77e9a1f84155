#include "Platform/foundation/reporting/ErrorReportEvent.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace platform::reporting {
namespace {

// ISO 8601 in UTC with milliseconds.
std::string isoTimestamp(rt::WallTime time) {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    std::time_t seconds = static_cast<std::time_t>(sinceEpoch.count() / 1000);
    long milliseconds = static_cast<long>(sinceEpoch.count() % 1000);
    if (milliseconds < 0) {
        milliseconds += 1000;
        --seconds;
    }
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, milliseconds);
    return text;
}

}  // namespace

std::string levelName(Level level) {
    switch (level) {
        case Level::none:
            return "none";
        case Level::debug:
            return "debug";
        case Level::info:
            return "info";
        case Level::warning:
            return "warning";
        case Level::error:
            return "error";
        case Level::fatal:
            return "fatal";
    }
    return "none";
}

nlohmann::json toJson(const Breadcrumb& breadcrumb) {
    nlohmann::json json{{"timestamp", isoTimestamp(breadcrumb.timestamp)},
                        {"level", levelName(breadcrumb.level)},
                        {"category", breadcrumb.category}};
    if (breadcrumb.message) json["message"] = *breadcrumb.message;
    if (breadcrumb.data) json["data"] = *breadcrumb.data;
    return json;
}

nlohmann::json toJson(const Event& event) {
    nlohmann::json json{{"event_id", event.eventId},
                        {"timestamp", isoTimestamp(event.timestamp)},
                        {"level", levelName(event.level)},
                        {"platform", "native"}};
    if (event.environment) json["environment"] = *event.environment;
    if (event.message) json["message"] = {{"formatted", event.message->formatted}};
    if (!event.exceptions.empty()) {
        nlohmann::json values = nlohmann::json::array();
        for (const auto& record : event.exceptions)
            values.push_back({{"type", record.type}, {"value", record.value}});
        json["exception"] = {{"values", values}};
    }
    json["tags"] = event.tags;
    if (event.context) {
        nlohmann::json contexts = nlohmann::json::object();
        for (const auto& [key, context] : *event.context) contexts[key] = context;
        json["contexts"] = contexts;
    }
    if (event.fingerprint) json["fingerprint"] = *event.fingerprint;
    nlohmann::json breadcrumbs = nlohmann::json::array();
    for (const auto& breadcrumb : event.breadcrumbs) breadcrumbs.push_back(toJson(breadcrumb));
    json["breadcrumbs"] = breadcrumbs;
    if (event.mechanism) json["mechanism"] = *event.mechanism;
    return json;
}

}  // namespace platform::reporting
