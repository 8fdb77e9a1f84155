#include "Platform/power/PowerSupplyReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "Platform/foundation/RegularFile.h"

namespace platform::power {
namespace {

// One attribute's text without its line end, or absent when it is missing, too large or not a file.
std::optional<std::string> attribute(const std::filesystem::path& supply, const char* name) {
    const std::filesystem::path path = supply / name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > static_cast<off_t>(kMaxAttributeBytes)) {
        return std::nullopt;
    }
    std::string text;
    if (readRegularFile(path, text) != 0 || text.size() > kMaxAttributeBytes) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::optional<std::int64_t> integerAttribute(const std::filesystem::path& supply, const char* name) {
    const auto text = attribute(supply, name);
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

}  // namespace

PowerTable readPowerSupplies(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> supplies;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (supplies.size() == kMaxSupplies) break;
        supplies.push_back(it->path());
    }
    std::sort(supplies.begin(), supplies.end());

    bool mainsOnline = false;
    std::vector<std::filesystem::path> batteries;
    for (const auto& supply : supplies) {
        const auto type = attribute(supply, "type");
        if (!type) continue;
        if (*type == "Battery" || *type == "UPS") {
            batteries.push_back(supply);
        } else if ((*type == "Mains" || *type == "USB") && integerAttribute(supply, "online") == 1) {
            mainsOnline = true;
        }
    }

    PowerTable table;
    if (batteries.empty()) {
        table.timeRemainingEstimate = kTimeRemainingUnlimited;
        return table;
    }
    PlistValue::Array list;
    std::optional<double> timeToEmpty;
    bool discharging = false;
    for (const auto& battery : batteries) {
        const bool onBattery = !mainsOnline && attribute(battery, "status") == "Discharging";
        PlistValue::Dictionary description{
            {"Power Source State", PlistValue(onBattery ? "Battery Power" : "AC Power")}};
        if (auto capacity = integerAttribute(battery, "capacity"))
            description["Current Capacity"] = PlistValue(*capacity);
        list.emplace_back(std::move(description));
        if (onBattery) {
            discharging = true;
            if (auto seconds = integerAttribute(battery, "time_to_empty_now");
                seconds && *seconds >= 0 && !timeToEmpty) {
                timeToEmpty = static_cast<double>(*seconds);
            }
        }
    }
    table.powerSourcesInfo = PlistValue(PlistValue::Dictionary{});
    table.powerSourcesList = PlistValue(std::move(list));
    if (!discharging) {
        table.timeRemainingEstimate = kTimeRemainingUnlimited;
    } else {
        table.timeRemainingEstimate = timeToEmpty.value_or(kTimeRemainingUnknown);
    }
    return table;
}

}  // namespace platform::power
