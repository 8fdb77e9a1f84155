// Reading the machine's power supplies (the kernel's power_supply class folder, /sys/class/power_supply)
// into a PowerTable: batteries and UPSes become the power-source list, each described by "Power Source State"
// ("AC Power" while a mains or USB supply is online or the battery is not discharging, else "Battery Power")
// and "Current Capacity" (the percentage, when readable); the remaining-time estimate is unlimited on mains
// or without any battery, the battery's time to empty when the kernel gives one, and unknown otherwise.
// The folder is outside input: at most kMaxSupplies entries are looked at and each attribute is read only
// when it is a regular file of at most kMaxAttributeBytes; anything unreadable or malformed is left out.
// Threading: a pure function; any thread.
#pragma once

#include <cstddef>
#include <filesystem>

#include "Platform/power/PowerSources.h"

namespace platform::power {

inline constexpr std::size_t kMaxSupplies = 64;
inline constexpr std::size_t kMaxAttributeBytes = 4096;  // the kernel's attribute files are one page

PowerTable readPowerSupplies(const std::filesystem::path& folder = "/sys/class/power_supply");

}  // namespace platform::power
