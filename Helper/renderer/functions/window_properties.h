// WindowProperties: the window properties of one browser as the browser process reports them
// (floating, hidden, left out of screen shares, virtual-camera toolbar button, hidden title bar,
// centre position, window identifier), the fixed table describing each property, and the names the
// mirror uses on the wire. WindowPropertiesHandler keeps one record per browser.
// Threading: records are plain values, used by one thread at a time; the table and the names are
// made before main and never change, so any thread may read them.
// Lifetime: records are copied freely; the table lives until the process ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/cef/CefValues.h"

namespace quolt {

enum class PropertyType : std::int32_t {
  Boolean = 0,
  Integer = 1,
  Double = 2,
  String = 3,
  Point = 4,
};

struct PropertyMetadata {
  std::string name;  // also the key in the property dictionary
  PropertyType type;
  bool settable;
  bool supportsChangeCallbacks;
};

struct WindowPoint {
  double x = 0;
  double y = 0;
};

struct WindowProperties {
  bool isFloating = false;
  bool isHidden = false;
  bool omittedInScreenShares = false;
  bool hasVirtualCameraToolbarButton = false;
  WindowPoint centerPosition;
  bool hidesTitlebar = false;
  std::int32_t windowId = -1;  // -1 until the browser process reports one

  // The property table, in the order the page functions are installed.
  static const std::vector<PropertyMetadata> propertyMetadata;

  static constexpr const char* dictionaryKey = "windowProperties";
  static constexpr const char* setPropertyMessage = "WindowProperties.SetProperty";
  static constexpr const char* stateUpdateMessage = "WindowProperties.StateUpdate";

  // The record of a property dictionary: each key present replaces its default, read with the
  // dictionary's getter for the property's kind (a value of another kind reads as the getter gives
  // it). A null dictionary gives the defaults.
  static WindowProperties FromDictionary(const CefRefPtr<CefDictionaryValue>& dictionary);
  // The table row named exactly `name`, or none.
  static std::optional<PropertyMetadata> GetPropertyMetadata(const std::string& name);

  // The named field as a browser value (a dictionary with double "x" and "y" for the centre); null
  // for a name outside the table.
  [[nodiscard]] CefRefPtr<CefValue> GetPropertyValue(const std::string& name) const;
  // Whether the named field differs from `other`'s. The centre counts as moved only by half a
  // point or more on an axis (or by a difference that is not a number); false outside the table.
  [[nodiscard]] bool HasPropertyChanged(const std::string& name, const WindowProperties& other) const;

  // The boolean field named `name`; null for a name that is not one of the six flags.
  bool* FlagNamed(const std::string& name);
  [[nodiscard]] const bool* FlagNamed(const std::string& name) const;
};

}  // namespace quolt
