/*
 * Links property names to the fields of a record, so that dictionaries, page calls and comparisons
 * can all work by name. FlagOf finds the boolean fields, while windowId and centerPosition have
 * their own branches in FromDictionary, GetPropertyValue and HasPropertyChanged. A new boolean
 * therefore needs a table row and a line in FlagOf, and a property of another kind needs a table
 * row and a branch in those three methods.
 */
#include "Helper/renderer/functions/window_properties.h"

#include <cmath>

namespace quolt {

namespace {

constexpr const char* kIsFloating = "isFloating";
constexpr const char* kIsHidden = "isHidden";
constexpr const char* kOmittedInScreenShares = "omittedInScreenShares";
constexpr const char* kHasVirtualCameraToolbarButton = "hasVirtualCameraToolbarButton";
constexpr const char* kCenterPosition = "centerPosition";
constexpr const char* kHidesTitlebar = "hidesTitlebar";
constexpr const char* kWindowId = "windowId";

// One template serves both FlagNamed overloads: the decltype gives bool* for a mutable record and
// const bool* for a const one. Null tells the callers to try the properties that are not flags.
template <class Record>
auto FlagOf(Record& properties, const std::string& name) -> decltype(&properties.isFloating) {
  if (name == kIsFloating)
    return &properties.isFloating;
  if (name == kIsHidden)
    return &properties.isHidden;
  if (name == kOmittedInScreenShares)
    return &properties.omittedInScreenShares;
  if (name == kHasVirtualCameraToolbarButton)
    return &properties.hasVirtualCameraToolbarButton;
  if (name == kHidesTitlebar)
    return &properties.hidesTitlebar;
  return nullptr;
}

// From 100 to 100.4 the difference is about -0.4, which is no move; to 100.5 it is -0.5, which is
// one. NaN needs its own test because both comparisons are false for it.
bool HasMovedAlong(double from, double to) {
  const double difference = from - to;
  return std::isnan(difference) || difference <= -0.5 || difference >= 0.5;
}

}  // namespace

bool* WindowProperties::FlagNamed(const std::string& name) {
  return FlagOf(*this, name);
}

const bool* WindowProperties::FlagNamed(const std::string& name) const {
  return FlagOf(*this, name);
}

// The two booleans are settable and supportsChangeCallbacks. They are false for windowId, so a
// page gets a getter for it but no setter and no callback registration.
const std::vector<PropertyMetadata> WindowProperties::propertyMetadata = {
    {kIsFloating, PropertyType::Boolean, true, true},
    {kIsHidden, PropertyType::Boolean, true, true},
    {kOmittedInScreenShares, PropertyType::Boolean, true, true},
    {kHasVirtualCameraToolbarButton, PropertyType::Boolean, true, true},
    {kCenterPosition, PropertyType::Point, true, true},
    {kHidesTitlebar, PropertyType::Boolean, true, true},
    {kWindowId, PropertyType::Integer, false, false},
};

WindowProperties WindowProperties::FromDictionary(const CefRefPtr<CefDictionaryValue>& dictionary) {
  WindowProperties properties;
  if (!dictionary)
    return properties;
  for (const PropertyMetadata& row : propertyMetadata) {
    if (!dictionary->HasKey(row.name))
      continue;
    if (bool* flag = properties.FlagNamed(row.name)) {
      *flag = dictionary->GetBool(row.name);
    } else if (row.name == kWindowId) {
      properties.windowId = dictionary->GetInt(row.name);
    } else if (row.name == kCenterPosition) {
      CefRefPtr<CefDictionaryValue> point = dictionary->GetDictionary(row.name);
      // Each coordinate is read by itself, so a point holding only x = 40 gives (40, 0).
      if (point && point->HasKey("x"))
        properties.centerPosition.x = point->GetDouble("x");
      if (point && point->HasKey("y"))
        properties.centerPosition.y = point->GetDouble("y");
    }
  }
  return properties;
}

std::optional<PropertyMetadata> WindowProperties::GetPropertyMetadata(const std::string& name) {
  for (const PropertyMetadata& row : propertyMetadata) {
    if (row.name == name)
      return row;
  }
  return std::nullopt;
}

CefRefPtr<CefValue> WindowProperties::GetPropertyValue(const std::string& name) const {
  CefRefPtr<CefValue> value = CefValue::Create();
  if (const bool* flag = FlagNamed(name)) {
    value->SetBool(*flag);
  } else if (name == kWindowId) {
    value->SetInt(windowId);
  } else if (name == kCenterPosition) {
    // CefValue has no point kind, so the centre travels as a dictionary with the same keys that
    // FromDictionary reads.
    CefRefPtr<CefDictionaryValue> point = CefDictionaryValue::Create();
    point->SetDouble("x", centerPosition.x);
    point->SetDouble("y", centerPosition.y);
    value->SetDictionary(point);
  } else {
    return nullptr;
  }
  return value;
}

bool WindowProperties::HasPropertyChanged(const std::string& name, const WindowProperties& other) const {
  // The name alone decides whether a flag is found, so the lookup in the other record cannot give
  // null here.
  if (const bool* flag = FlagNamed(name))
    return *flag != *other.FlagNamed(name);
  if (name == kWindowId)
    return windowId != other.windowId;
  if (name == kCenterPosition) {
    return HasMovedAlong(centerPosition.x, other.centerPosition.x) ||
           HasMovedAlong(centerPosition.y, other.centerPosition.y);
  }
  return false;
}

}  // namespace quolt
