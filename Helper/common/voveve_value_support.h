// Shared steps of the value types that travel between the browser process and the page layer:
// reading a dictionary entry into a field only when the key is present with the field's kind,
// and sending a message through the current context's frame.
// Threading: renderer main thread only (sending needs a page call in progress).
#pragma once

#include <cstdint>
#include <string>

#include "Platform/cef/CefV8.h"

namespace quolt {

// Whether the dictionary (not null) has `key` holding a value of `type`. An entry of another kind
// is dropped with a log line naming the key and both kinds, and counts as absent: a browser report
// never reads as a getter's default.
bool HasEntryOfType(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, cef_value_type_t type);

// Each reads `key` with the getter of the field's type when the dictionary (not null) has it with
// that type; the field keeps its value otherwise (an entry of another kind is dropped as above).
void ReadIfPresent(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, bool& field);
void ReadIfPresent(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, std::int32_t& field);
void ReadIfPresent(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, std::string& field);

// A message whose arguments the caller has filled, sent to the browser process. False when it did not
// leave (no current context or frame): the sending path has logged it.
[[nodiscard]] bool SendMessage(const CefRefPtr<CefProcessMessage>& message);
// A request with this name and an empty argument list that nothing answers: a message that does not
// leave is dropped with the sending path's log line, and the page call goes on as it would have.
void SendMessageWithoutArguments(const char* name);

}  // namespace quolt
