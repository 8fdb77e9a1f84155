// CameraValues: property values as a camera's peer may send them (the text of a camera message), read from a
// fuzz script: mostly well-formed values of every kind a property takes, sometimes any bytes.
// Threading: plain functions. Lifetime: the script's input outlives the call.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/FuzzScript.h"

namespace fuzzing {

inline std::string jsonText(const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline std::string valueText(Script& script) {
    switch (script.byte() % 9) {
        case 0:
            return {};
        case 1:
            return jsonText(script.text());
        case 2:
            return jsonText(static_cast<std::int64_t>(script.number()));
        case 3:
            return jsonText(static_cast<double>(script.number()) / 3.0);
        case 4:
            return jsonText(script.byte() % 2 == 1);
        case 5: {
            auto list = nlohmann::json::array();
            for (auto count = script.byte() % 6; count > 0; --count) list.push_back(script.number());
            return jsonText(list);
        }
        case 6:
            return jsonText(nlohmann::json::array({script.text(), -1, 1.5, nullptr}));
        case 7:
            return jsonText(nlohmann::json::object({{script.text(), script.number()}}));
        default:
            return script.text();
    }
}

}  // namespace fuzzing
