#include "MenuBarApp/Application/MainBundleInfo.h"

#include <fstream>

#include "Platform/foundation/bundle/Bundle.h"

namespace MainBundleInfo {
namespace {

struct Replacement {
    std::optional<platform::PlistValue::Dictionary> infoDictionary;
    std::vector<std::string> arguments;
};
std::optional<Replacement>& replacement() {
    static std::optional<Replacement> value;
    return value;
}

std::vector<std::string> processArguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
    return arguments;
}

}  // namespace

std::optional<platform::PlistValue> value(const std::string& key) {
    if (replacement()) {
        const auto& info = replacement()->infoDictionary;
        if (!info) return std::nullopt;
        auto entry = info->find(key);
        if (entry == info->end()) return std::nullopt;
        return entry->second;
    }
    return platform::Bundle::main().objectForInfoDictionaryKey(key);
}

std::vector<std::string> arguments() {
    if (replacement()) return replacement()->arguments;
    static const std::vector<std::string> arguments = processArguments();
    return arguments;
}

ScopedReplacement::ScopedReplacement(std::optional<platform::PlistValue::Dictionary> infoDictionary,
                                     std::vector<std::string> arguments) {
    replacement() = Replacement{std::move(infoDictionary), std::move(arguments)};
}

ScopedReplacement::~ScopedReplacement() {
    replacement().reset();
}

}  // namespace MainBundleInfo
