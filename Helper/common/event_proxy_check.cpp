#include "Helper/common/event_proxy_check.h"

#include <algorithm>

#include "Helper/common/cef_v8_conversion.h"
#include "Helper/common/event_schema.h"

namespace quolt {

namespace {

constexpr const char* kNameKey = "name";
constexpr const char* kPayloadKey = "payload";

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

bool Lists(std::span<const std::string_view> list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

}  // namespace

std::string CheckEvent(EventView& event, std::string& checkedName) {
  const std::optional<std::string> name = event.Name();
  checkedName = name.value_or("");
  if (!name)
    return "Event object must have a string \"name\" property.";
  if (!event_schema::IsKnownW2HEvent(*name)) {
    return "Unknown hybrid event: " + Quoted(*name) + ". Check event name spelling or update @voveve-api annotations.";
  }
  const std::string prefix = "Event " + Quoted(*name);
  if (!event.HasPlainPayload())
    return prefix + " must have a plain object \"payload\" property.";
  const event_schema::EventSchema* schema = event_schema::FindSchema(*name);
  if (!schema)
    return {};
  for (std::string_view key : schema->required) {
    switch (event.PayloadValue(key)) {
      case PayloadField::missing:
        return prefix + " is missing required payload field " + Quoted(key) + ".";
      case PayloadField::unconvertible:
        return prefix + ": required payload field " + Quoted(key) +
               " cannot be converted (a symbol or a big integer cannot be sent).";
      case PayloadField::present:
        break;
    }
  }
  if (const auto keys = event.PayloadKeys()) {
    for (const std::string& key : *keys) {
      if (!Lists(schema->required, key) && !Lists(schema->optional, key)) {
        return prefix + " has unknown payload field " + Quoted(key) +
               ". Update @voveve-api annotations if this field is intentional.";
      }
    }
  }
  return {};
}

bool IsPlainV8Object(const CefRefPtr<CefV8Value>& value) {
  return value && value->IsObject() && !value->IsNull() && !value->IsArray() && !value->IsFunction();
}

std::optional<std::string> V8EventView::Name() {
  CefRefPtr<CefV8Value> name = event_->GetValue(kNameKey);
  if (!name || !name->IsString())
    return std::nullopt;
  return name->GetStringValue().ToString();
}

bool V8EventView::HasPlainPayload() {
  payload_ = event_->GetValue(kPayloadKey);
  return IsPlainV8Object(payload_);
}

PayloadField V8EventView::PayloadValue(std::string_view key) {
  CefRefPtr<CefV8Value> value = payload_->GetValue(CefString(key));
  if (!value || value->IsUndefined() || value->IsNull())
    return PayloadField::missing;
  return IsCarriedPageValue(value) ? PayloadField::present : PayloadField::unconvertible;
}

std::optional<std::vector<std::string>> V8EventView::PayloadKeys() {
  std::vector<CefString> keys;
  if (!payload_->GetKeys(keys))
    return std::nullopt;
  std::vector<std::string> result;
  result.reserve(keys.size());
  for (const auto& key : keys)
    result.push_back(key.ToString());
  return result;
}

std::optional<std::string> DictionaryEventView::Name() {
  if (event_->GetType(kNameKey) != VTYPE_STRING)
    return std::nullopt;
  return event_->GetString(kNameKey).ToString();
}

bool DictionaryEventView::HasPlainPayload() {
  payload_ = event_->GetType(kPayloadKey) == VTYPE_DICTIONARY ? event_->GetDictionary(kPayloadKey) : nullptr;
  return payload_ != nullptr;
}

PayloadField DictionaryEventView::PayloadValue(std::string_view key) {
  const CefString name(key);
  return payload_->HasKey(name) && payload_->GetType(name) != VTYPE_NULL ? PayloadField::present
                                                                         : PayloadField::missing;
}

std::optional<std::vector<std::string>> DictionaryEventView::PayloadKeys() {
  CefDictionaryValue::KeyList keys;
  payload_->GetKeys(keys);
  std::vector<std::string> result;
  result.reserve(keys.size());
  for (const auto& key : keys)
    result.push_back(key.ToString());
  return result;
}

}  // namespace quolt
