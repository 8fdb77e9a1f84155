// The bridge's copies of page arrays: an array element by element into a message list, the page's
// stream-deck actions, and dates as ISO 8601 text.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "Helper/renderer/functions/js_callback_handler.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// The proleptic Gregorian date of a day counted from 1970-01-01 (H. Hinnant's civil_from_days).
CivilDate CivilFromDays(std::int64_t days) {
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of a counted year.
  // 1970-01-01 becomes day 719468.
  days += 719468;
  // An era is 400 years or 146097 days. The correction makes the division round down for negative
  // days: -1 belongs to era -1, where plain division would give 0.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<std::uint64_t>(days - era * 146097);
  // Takes out the leap days before dividing by 365. Day 719468 lies in era 4 as day 135080, which
  // gives year 369 of the era and, below, day 306 of that year.
  const std::uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Five months from March span 153 days, which this fraction spreads over them: day 306 gives
  // month 10, January, and then day 1.
  const std::uint64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const auto day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // January and February close the counted year that began the March before, so they need one
  // more: 369 + 1600 + 1 = 1970.
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

// Returns an empty string for a time that is no date. The range check must precede the cast to an
// integer, which is undefined for NaN and for values that do not fit.
std::string IsoDateText(double millisecondsSinceUnixEpoch) {
  constexpr std::int64_t kMillisecondsPerDay = 86400000;
  // Script times lie within 8.64e15 ms of the epoch; anything else is no date.
  if (!std::isfinite(millisecondsSinceUnixEpoch) || std::fabs(millisecondsSinceUnixEpoch) > 8.64e15)
    return {};
  // Rounds down, not towards zero, so -0.5 falls in the last millisecond of 1969.
  const auto time = static_cast<std::int64_t>(std::floor(millisecondsSinceUnixEpoch));
  std::int64_t days = time / kMillisecondsPerDay;
  std::int64_t ofDay = time % kMillisecondsPerDay;
  // Division truncates towards zero, so times before 1970 leave a negative remainder. For -1 this
  // gives day -1 and 86399999 ms, which is 1969-12-31T23:59:59.999Z.
  if (ofDay < 0) {
    ofDay += kMillisecondsPerDay;
    --days;
  }
  const CivilDate date = CivilFromDays(days);
  char year[32];
  if (date.year >= 0 && date.year <= 9999) {
    std::snprintf(year, sizeof year, "%04" PRId64, date.year);
  } else {
    // The sign is written apart from the padded digits, so it does not use up one of the six: -1
    // gives "-000001" and 10000 gives "+010000".
    std::snprintf(year, sizeof year, "%c%06" PRId64, date.year < 0 ? '-' : '+', date.year < 0 ? -date.year : date.year);
  }
  char text[80];
  // 45000250 ms into the day, for example, gives 12:30:00.250.
  std::snprintf(text, sizeof text, "%s-%02u-%02uT%02d:%02d:%02d.%03dZ", year, date.month, date.day,
                static_cast<int>(ofDay / 3600000), static_cast<int>(ofDay / 60000 % 60),
                static_cast<int>(ofDay / 1000 % 60), static_cast<int>(ofDay % 1000));
  return text;
}

// Also false when either argument is null. A single bad element never fails the copy.
bool CefV8ArrayToListValue(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list) {
  if (!array || !list)
    return false;
  const int length = array->GetArrayLength();
  if (length <= 0)
    return true;
  if (length > kMaxCopiedArrayLength)
    return false;
  // New entries start as null, so an element that is skipped below keeps its place and later ones
  // keep their index. The length limit is tested first so that a refusal leaves the list
  // untouched.
  list->SetSize(static_cast<std::size_t>(length));
  for (int index = 0; index < length; ++index) {
    CefRefPtr<CefV8Value> element = array->GetValue(index);
    const auto at = static_cast<std::size_t>(index);
    if (!element) {
      // A getter on the page may have thrown; clearing the exception keeps it from lingering on
      // the array while the copy goes on.
      array->ClearException();
    } else if (element->IsBool()) {
      // Integers are tested before doubles, so a 32-bit number is stored as an integer even if it
      // would pass both tests.
      list->SetBool(at, element->GetBoolValue());
    } else if (element->IsInt()) {
      list->SetInt(at, element->GetIntValue());
    } else if (element->IsDouble()) {
      // Integers beyond 32 bits included: they keep their value as a double.
      list->SetDouble(at, element->GetDoubleValue());
    } else if (element->IsNull()) {
      list->SetNull(at);
    } else if (element->IsString()) {
      list->SetString(at, element->GetStringValue());
    } else if (element->IsDate()) {
      // The browser layer's time base holds no invalid date: its zero stands for one.
      const CefBaseTime time = element->GetDateValue();
      if (time.val != 0)
        list->SetString(at, IsoDateText(time.ToJsTime()));
    }
  }
  return true;
}

CefRefPtr<CefListValue> ReadStreamDeckSupportedActions() {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  CefRefPtr<CefV8Value> global = context ? context->GetGlobal() : nullptr;
  if (!global)
    return nullptr;
  CefRefPtr<CefV8Value> bridge = global->GetValue("VoveveBridge");
  if (!bridge || !bridge->IsObject()) {
    // The read itself may have thrown, so the exception is cleared here, without a log line.
    global->ClearException();
    return nullptr;
  }
  CefRefPtr<CefV8Value> actions = bridge->GetValue("streamdeck_supported_actions");
  // Checked before the value's type, so a throwing getter is logged and not mistaken for a missing
  // member.
  if (bridge->HasException()) {
    LOG(ERROR) << "VoveveBridge.streamdeck_supported_actions threw; ignoring it.";
    bridge->ClearException();
    return nullptr;
  }
  if (!actions || !actions->IsArray())
    return nullptr;
  CefRefPtr<CefListValue> list = CefListValue::Create();
  // Both arguments are non-null here, so false can only mean that the array is too long.
  if (!CefV8ArrayToListValue(actions, list)) {
    LOG(ERROR) << "VoveveBridge.streamdeck_supported_actions holds more than " << kMaxCopiedArrayLength
               << " elements; ignoring it.";
    return nullptr;
  }
  return list;
}

}  // namespace quolt
