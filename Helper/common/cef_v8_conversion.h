// Conversions between the browser's values (dictionaries, lists, binaries) and page values, and
// between native string vectors and lists. Page values are outside input: their conversion stops at
// a nesting depth, at a cycle, at a total element count and at an element that cannot be read,
// failing as a whole with a log line. Browser values are held to the same depth (beyond it the
// whole value becomes page null, with a log line).
// Threading: renderer main thread only; the page side needs the caller's context entered.
#pragma once

#include <string>
#include <vector>

#include "Platform/cef/CefV8.h"
#include "Platform/cef/process/ChannelRecord.h"

namespace quolt {

// Limits of a page value's conversion; the depth is the browser channel's, so a value that passes
// here fits a message.
inline constexpr int kMaxPageValueDepth = cef_process::kMaxPageValueDepth;
inline constexpr std::size_t kMaxPageValueElements = 100000;

// Browser to page. A null or invalid input, a failure to make a container, or a value nested deeper
// than kMaxPageValueDepth gives page null.
CefRefPtr<CefV8Value> ToCEFV8Value(CefRefPtr<CefValue> value);
CefRefPtr<CefV8Value> ToCEFV8Object(CefRefPtr<CefDictionaryValue> dictionary);
CefRefPtr<CefV8Value> ToCEFV8Array(CefRefPtr<CefListValue> list);
CefRefPtr<CefV8Value> ToCEFV8Buffer(CefRefPtr<CefBinaryValue> binary);

// Page to browser. Numbers arrive as doubles, dates as their milliseconds since the Unix epoch (an
// invalid date as null); null for a null or invalid input and for a value beyond the limits above.
// A value of a kind the browser has no match for (a symbol, a big integer) becomes null.
CefRefPtr<CefValue> ToCefValue(CefRefPtr<CefV8Value> value);
// Whether ToCefValue carries the value's kind: false for a symbol or a big integer (and a value
// that cannot be read), which it turns into null.
bool IsCarriedPageValue(const CefRefPtr<CefV8Value>& value);
// An integer only for a 32-bit signed integral number; null for anything else.
CefRefPtr<CefValue> ToIntCefValue(CefRefPtr<CefV8Value> value);

CefRefPtr<CefListValue> ToCefListValue(const std::vector<std::string>& strings);
// The list's string elements in order; other kinds are skipped, and a null list gives none.
std::vector<std::string> ToVector(CefRefPtr<CefListValue> list);

}  // namespace quolt
