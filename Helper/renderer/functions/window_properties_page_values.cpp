// The page side of the window-properties handler: property values as page values and back, and
// the `window` property definitions over the getters and setters.
#include "Helper/common/log_text.h"
#include "Helper/common/window_property_name_parser.h"
#include "Helper/renderer/functions/window_properties_handler.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

// The point's two coordinates when the value is an object whose "x" and "y" are both numbers.
std::optional<WindowPoint> PointOf(const CefRefPtr<CefV8Value>& value) {
  // The null test comes first, so the calls behind it run only on a value that exists; both keys
  // must be present before either is fetched.
  if (!value || !value->IsObject() || !value->HasValue("x") || !value->HasValue("y"))
    return std::nullopt;
  CefRefPtr<CefV8Value> x = value->GetValue("x");
  CefRefPtr<CefV8Value> y = value->GetValue("y");
  if (!x || !y || !x->IsDouble() || !y->IsDouble())
    return std::nullopt;
  return WindowPoint{x->GetDoubleValue(), y->GetDoubleValue()};
}

// The property reads through to the getter function by name on every access, so the functions
// themselves must stay on `window`. A row that is not settable gets no `set` entry. `configurable`
// is left out and therefore false, so running the script a second time on the same window throws
// instead of redefining the property.
std::string DefinitionScript(const PropertyMetadata& row) {
  std::string script = "Object.defineProperty(window, '" + row.name + "', {\n    get: function() { return window." +
                       WindowPropertyNameParser::GenerateGetterName(row.name) + "(); }";
  if (row.settable) {
    script +=
        ",\n    set: function(val) { window." + WindowPropertyNameParser::GenerateSetterName(row.name) + "(val); }";
  }
  return script + "\n});";
}

}  // namespace

// The stored value serves mainly as a type tag: booleans and integers are converted from it, while
// every other type is answered with the centre, read straight from `properties`. A property of a
// further type needs its own case here, or the page would receive the centre's coordinates under
// its name.
CefRefPtr<CefV8Value> WindowPropertiesHandler::GetWindowPropertyValueAsV8(const WindowProperties& properties,
                                                                          const std::string& name) {
  CefRefPtr<CefValue> value = properties.GetPropertyValue(name);
  if (!value)
    return nullptr;
  switch (value->GetType()) {
    case VTYPE_BOOL:
      return CefV8Value::CreateBool(value->GetBool());
    case VTYPE_INT:
      return CefV8Value::CreateInt(value->GetInt());
    default: {
      CefRefPtr<CefV8Value> point = CefV8Value::CreateObject(nullptr, nullptr);
      if (point) {
        point->SetValue("x", CefV8Value::CreateDouble(properties.centerPosition.x), V8_PROPERTY_ATTRIBUTE_NONE);
        point->SetValue("y", CefV8Value::CreateDouble(properties.centerPosition.y), V8_PROPERTY_ATTRIBUTE_NONE);
      }
      return point;
    }
  }
}

// `refuse` answers false, so the right side of each `||` writes the reason only when the test on
// the left has failed. A null value is refused with the same text as a value of the wrong kind,
// and `exception` is untouched on success.
bool WindowPropertiesHandler::ValidateV8ValueType(CefRefPtr<CefV8Value> value,
                                                  PropertyType type,
                                                  CefString& exception) {
  const auto refuse = [&](const char* text) {
    exception = text;
    return false;
  };
  switch (type) {
    case PropertyType::Boolean:
      return (value && value->IsBool()) || refuse("Expected boolean value");
    case PropertyType::Integer:
      return (value && value->IsInt()) || refuse("Expected integer value");
    case PropertyType::Double:
      return (value && value->IsDouble()) || refuse("Expected double value");
    case PropertyType::String:
      return (value && value->IsString()) || refuse("Expected string value");
    case PropertyType::Point:
      return PointOf(value).has_value() || refuse("Expected object with numeric x and y properties");
  }
  return true;
}

// Checks the value itself and gives no reason for a refusal, so it does not depend on
// ValidateV8ValueType having run. The record changes only after the name and the kind have both
// been accepted.
bool WindowPropertiesHandler::SetWindowPropertyValueFromV8(WindowProperties& properties,
                                                           const std::string& name,
                                                           CefRefPtr<CefV8Value> value) {
  const std::optional<PropertyMetadata> row = WindowProperties::GetPropertyMetadata(name);
  if (!value || !row)
    return false;
  switch (row->type) {
    case PropertyType::Boolean:
      // FlagNamed gives the address of the field, so the assignment below writes into `properties`
      // itself; a name without such a field ends in false.
      if (bool* flag = properties.FlagNamed(name); flag && value->IsBool()) {
        *flag = value->GetBoolValue();
        return true;
      }
      return false;
    case PropertyType::Integer:
      if (!value->IsInt())
        return false;
      // An Integer row is stored in `windowId` whatever its name, as a Point row is in
      // `centerPosition`; a second property of either kind needs a choice by name here.
      properties.windowId = value->GetIntValue();
      return true;
    case PropertyType::Point:
      if (const std::optional<WindowPoint> point = PointOf(value)) {
        properties.centerPosition = *point;
        return true;
      }
      return false;
    // No field is written for these two kinds, so such a row answers false even for a value that
    // ValidateV8ValueType accepts.
    case PropertyType::Double:
    case PropertyType::String:
      break;
  }
  return false;
}

// Returns true on failure too, because the call has been handled; the page learns of a failure
// through `exception`.
bool WindowPropertiesHandler::InjectVovevePropertyDefinitions(CefV8Call& call) {
  CefString& exception = call.exception();
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context) {
    LOG(ERROR) << "No current V8 context";
    exception = "No current V8 context";
    return true;
  }
  if (!context->GetGlobal()) {
    LOG(ERROR) << "Failed to get global object";
    exception = "Failed to get global object";
    return true;
  }
  for (const PropertyMetadata& row : WindowProperties::propertyMetadata) {
    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> failure;
    // The first row that fails ends the loop. Rows before it stay defined on the window, and the
    // later ones are not tried.
    if (context->Eval(DefinitionScript(row), "", 0, result, failure))
      continue;
    std::string text = "Failed to inject property '" + row.name + "'";
    if (failure)
      text += ": " + failure->GetMessage().ToString();
    // The exception message can hold page text, so the log line gets the escaped form while the
    // page gets the text as it is.
    LOG(ERROR) << EscapeForLog(text);
    exception = text;
    return true;
  }
  call.SetBool(true);
  return true;
}

}  // namespace quolt
