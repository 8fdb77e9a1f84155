#include "Common/AppKit/AutosavedFrame.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace {

// A whole part as a decimal number (an optional leading "+" allowed); absent for anything else, and for
// infinities and not-a-number, which are no frame.
std::optional<double> decimalNumber(std::string_view part) {
    if (part.size() > 1 && part.front() == '+' && part[1] != '-') part.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<platform::CGRect> autosavedFrame(const std::string& autosaveName,
                                               const platform::UserDefaults& defaults) {
    const auto saved = defaults.string(kWindowFrameKeyPrefix + autosaveName);
    if (!saved) return std::nullopt;
    std::vector<double> numbers;
    std::string_view rest = *saved;
    while (numbers.size() < 4) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty()) return std::nullopt;
        const auto end = std::min(rest.find(' '), rest.size());
        const auto number = decimalNumber(rest.substr(0, end));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
        rest.remove_prefix(end);
    }
    return platform::CGRectMake(numbers[0], numbers[1], numbers[2], numbers[3]);
}
