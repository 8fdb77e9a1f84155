// The page-side check of one web-to-hybrid event against the event schema: a string "name" from
// the table, a plain-object "payload" carrying every required key (neither undefined nor null) and
// no key outside the schema. It runs over a view, so the same rules judge the page's own object
// and the converted copy that is actually sent (a getter or a Proxy may answer differently on the
// second read). Other properties of the event, and the values' types, are not looked at.
// Threading: renderer main thread only (page views read script values).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/cef/CefV8.h"

namespace quolt {

// What the payload holds under a key.
enum class PayloadField {
  missing,        // absent, undefined or null
  present,        // a value the conversion carries
  unconvertible,  // a value the conversion cannot carry (a symbol or a big integer)
};

class EventView {
 public:
  // The "name" property when it is a string (as UTF-8).
  virtual std::optional<std::string> Name() = 0;
  // Whether "payload" exists and is a plain object; reads it for the two calls below.
  virtual bool HasPlainPayload() = 0;
  // What the payload holds under the key.
  virtual PayloadField PayloadValue(std::string_view key) = 0;
  // The payload's own enumerable keys in listing order; absent when they cannot be listed.
  virtual std::optional<std::vector<std::string>> PayloadKeys() = 0;

 protected:
  ~EventView() = default;
};

// Steps from the name on: the exception text of the first rule the event breaks, or empty. The
// name read once for the check is left in `name` (empty when it was no string).
std::string CheckEvent(EventView& event, std::string& name);

// An object that is not null, not an array and not a function.
bool IsPlainV8Object(const CefRefPtr<CefV8Value>& value);

// The page's event object.
class V8EventView final : public EventView {
 public:
  explicit V8EventView(CefRefPtr<CefV8Value> event) : event_(std::move(event)) {}
  std::optional<std::string> Name() override;
  bool HasPlainPayload() override;
  PayloadField PayloadValue(std::string_view key) override;
  std::optional<std::vector<std::string>> PayloadKeys() override;

 private:
  CefRefPtr<CefV8Value> event_;
  CefRefPtr<CefV8Value> payload_;
};

// The event as converted for sending.
class DictionaryEventView final : public EventView {
 public:
  explicit DictionaryEventView(CefRefPtr<CefDictionaryValue> event) : event_(std::move(event)) {}
  std::optional<std::string> Name() override;
  bool HasPlainPayload() override;
  PayloadField PayloadValue(std::string_view key) override;
  std::optional<std::vector<std::string>> PayloadKeys() override;

 private:
  CefRefPtr<CefDictionaryValue> event_;
  CefRefPtr<CefDictionaryValue> payload_;
};

}  // namespace quolt
