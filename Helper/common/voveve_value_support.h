// Shared steps of the value types that travel between the browser process and the page layer:
// reading a dictionary entry into a field only when the key is present, and sending a message
// without arguments through the current context's frame.
// Threading: renderer main thread only (sending needs a page call in progress).
#pragma once

#include <cstdint>
#include <string>

#include "Platform/cef/CefV8.h"

namespace quolt {

// Each reads `key` with the getter of the field's type when the dictionary (not null) has it;
// the field keeps its value otherwise. Types are not checked (a present key of another kind reads
// as the getter's default).
void ReadIfPresent(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, bool& field);
void ReadIfPresent(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, std::int32_t& field);
void ReadIfPresent(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, std::string& field);

// A message with this name and an empty argument list, sent to the browser process; a send
// without a current context or frame is dropped and logged by the sending path.
void SendMessageWithoutArguments(const char* name);
// The same for a message whose arguments the caller has filled.
void SendMessage(const CefRefPtr<CefProcessMessage>& message);

}  // namespace quolt
