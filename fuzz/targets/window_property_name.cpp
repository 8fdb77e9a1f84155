// Window-function names called by pages: which kind of function, and which property it addresses.
#include "Helper/common/window_property_name_parser.h"
#include "fuzz/FuzzSupport.h"

using quolt::WindowPropertyNameParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(fuzzing::text(data, size));
    if (WindowPropertyNameParser::IsGetterFunction(name)) {
        const auto property = WindowPropertyNameParser::ExtractPropertyNameFromGetter(name);
        fuzzing::check(WindowPropertyNameParser::GenerateGetterName(property) == name,
                       "getter name round trip");
    }
    if (WindowPropertyNameParser::IsSetterFunction(name) ||
        WindowPropertyNameParser::IsCallbackSetterFunction(name)) {
        (void)WindowPropertyNameParser::ExtractPropertyNameFromSetter(name);
    }
    const auto getter = WindowPropertyNameParser::GenerateGetterName(name);
    const auto setter = WindowPropertyNameParser::GenerateSetterName(name);
    const auto callback = WindowPropertyNameParser::GenerateCallbackSetterName(name);
    fuzzing::check(WindowPropertyNameParser::IsGetterFunction(getter), "a getter name is one");
    fuzzing::check(WindowPropertyNameParser::IsCallbackSetterFunction(callback),
                   "a callback setter name is one");
    (void)setter;
    return 0;
}
