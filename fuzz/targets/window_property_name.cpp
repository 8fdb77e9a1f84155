// Window-function names called by pages: which kind of function, and which property it addresses.
#include <cctype>

#include "Helper/common/window_property_name_parser.h"
#include "fuzz/FuzzSupport.h"

using quolt::WindowPropertyNameParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(fuzzing::text(data, size));
    if (WindowPropertyNameParser::IsGetterFunction(name)) {
        (void)WindowPropertyNameParser::ExtractPropertyNameFromGetter(name);
    }
    if (WindowPropertyNameParser::IsSetterFunction(name) ||
        WindowPropertyNameParser::IsCallbackSetterFunction(name)) {
        (void)WindowPropertyNameParser::ExtractPropertyNameFromSetter(name);
    }
    if (name.empty()) return 0;
    // A property's names are of their kinds and give back the property, its first byte in lower case.
    std::string property = name;
    property[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(property[0])));
    const auto getter = WindowPropertyNameParser::GenerateGetterName(name);
    const auto callback = WindowPropertyNameParser::GenerateCallbackSetterName(name);
    fuzzing::check(WindowPropertyNameParser::IsGetterFunction(getter), "a getter name is one");
    fuzzing::check(WindowPropertyNameParser::ExtractPropertyNameFromGetter(getter) == property,
                   "getter round trip");
    fuzzing::check(WindowPropertyNameParser::IsCallbackSetterFunction(callback),
                   "a callback setter name is one");
    (void)WindowPropertyNameParser::GenerateSetterName(name);
    return 0;
}
