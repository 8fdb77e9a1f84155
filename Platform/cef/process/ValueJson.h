// Browser values to and from JSON, for the browser stand-in's tools, tests and benchmarks: integral
// numbers become ints, others doubles; binary values are written as their size.
// Threading: any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "Platform/cef/CefValues.h"

namespace cef_process {

CefRefPtr<CefValue> ValueFromJson(const nlohmann::json& json);
nlohmann::json JsonFromValue(const CefRefPtr<CefValue>& value);

}  // namespace cef_process
