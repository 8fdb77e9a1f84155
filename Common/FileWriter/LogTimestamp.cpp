#include "Common/FileWriter/LogTimestamp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

void appendDigits(std::string& out, std::int64_t value, int width) {
    char buffer[24];
    const int length = std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
    out.append(buffer, static_cast<std::size_t>(length));
}

// Reads exactly `width` decimal digits at `position`.
std::optional<int> readNumber(std::string_view text, std::size_t position, std::size_t width) {
    if (position + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = position; i < position + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string LogTimestampFormatter::string(rt::WallTime time) {
    std::string out;
    out.reserve(kLength);
    append(time, out);
    return out;
}

void LogTimestampFormatter::append(rt::WallTime time, std::string& out) {
    using namespace std::chrono;
    const auto second = floor<seconds>(time);
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(time - second).count();
    const std::int64_t secondCount = second.time_since_epoch().count();
    if (secondCount != cachedSecond_) {
        const auto day = floor<days>(second);
        const year_month_day date{day};
        const hh_mm_ss clock{second - day};
        cachedPrefix_.clear();
        appendDigits(cachedPrefix_, int(date.year()), 4);
        cachedPrefix_ += '-';
        appendDigits(cachedPrefix_, unsigned(date.month()), 2);
        cachedPrefix_ += '-';
        appendDigits(cachedPrefix_, unsigned(date.day()), 2);
        cachedPrefix_ += ' ';
        appendDigits(cachedPrefix_, clock.hours().count(), 2);
        cachedPrefix_ += ':';
        appendDigits(cachedPrefix_, clock.minutes().count(), 2);
        cachedPrefix_ += ':';
        appendDigits(cachedPrefix_, clock.seconds().count(), 2);
        cachedPrefix_ += ':';
        cachedSecond_ = secondCount;
    }
    out += cachedPrefix_;
    const char millis[3] = {char('0' + milliseconds / 100), char('0' + milliseconds / 10 % 10),
                            char('0' + milliseconds % 10)};
    out.append(millis, 3);
}

std::string rotationStamp(std::string_view lineStamp) {
    std::string stamp(lineStamp);
    std::replace_if(
        stamp.begin(), stamp.end(), [](char c) { return c == ' ' || c == ':'; }, '-');
    return stamp;
}

std::optional<rt::WallTime> timeOfRotationStamp(std::string_view stamp) {
    using namespace std::chrono;
    if (stamp.size() != LogTimestampFormatter::kLength) return std::nullopt;
    for (std::size_t position : {4, 7, 10, 13, 16, 19}) {
        if (stamp[position] != '-') return std::nullopt;
    }
    const auto yearNumber = readNumber(stamp, 0, 4), monthNumber = readNumber(stamp, 5, 2),
               dayNumber = readNumber(stamp, 8, 2), hour = readNumber(stamp, 11, 2),
               minute = readNumber(stamp, 14, 2), secondNumber = readNumber(stamp, 17, 2),
               millisecond = readNumber(stamp, 20, 3);
    if (!yearNumber || !monthNumber || !dayNumber || !hour || !minute || !secondNumber || !millisecond)
        return std::nullopt;
    const year_month_day date{year(*yearNumber), month(unsigned(*monthNumber)), day(unsigned(*dayNumber))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *secondNumber > 59) return std::nullopt;
    const auto time = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*secondNumber) +
                      milliseconds(*millisecond);
    return rt::WallTime(duration_cast<rt::Duration>(time.time_since_epoch()));
}
