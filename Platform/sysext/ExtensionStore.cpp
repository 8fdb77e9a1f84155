#include "Platform/sysext/ExtensionStore.h"

#include <cerrno>

#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/defaults/DefaultsFile.h"

namespace platform::sysext {
namespace {

constexpr std::size_t kMaxIdentifierLength = 200;

const char* activationText(const ExtensionProperties& copy) {
    if (copy.isEnabled) return "enabled";
    if (copy.isAwaitingUserApproval) return "awaitingUserApproval";
    if (copy.isUninstalling) return "uninstalling";
    return "disabled";
}

std::string text(const PlistValue::Dictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    return found != dictionary.end() && found->second.asText() ? *found->second.asText() : std::string();
}

std::optional<ExtensionProperties> copyIn(const std::string& identifier,
                                          const PlistValue::Dictionary& dictionary) {
    if (dictionary.empty()) return std::nullopt;
    const std::string activation = text(dictionary, "activation");
    return ExtensionProperties{identifier,
                               text(dictionary, "bundleVersion"),
                               text(dictionary, "bundleShortVersion"),
                               activation == "enabled",
                               activation == "awaitingUserApproval",
                               activation == "uninstalling"};
}

void storeCopy(const std::optional<ExtensionProperties>& copy, PlistValue::Dictionary& dictionary) {
    dictionary.clear();
    if (!copy) return;
    dictionary["bundleVersion"] = copy->bundleVersion;
    dictionary["bundleShortVersion"] = copy->bundleShortVersion;
    dictionary["activation"] = activationText(*copy);
}

}  // namespace

ExtensionStore::ExtensionStore(std::filesystem::path folder)
    : folder_(folder.empty() ? platform::stateFolder() / "SystemExtensions" : std::move(folder)) {}

bool ExtensionStore::isValidIdentifier(const std::string& identifier) {
    if (identifier.empty() || identifier.size() > kMaxIdentifierLength || identifier.front() == '.')
        return false;
    for (const char c : identifier) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

std::filesystem::path ExtensionStore::fileFor(const std::string& identifier) const {
    if (!isValidIdentifier(identifier)) {
        throw systemExtensionError(
            kExtensionMissingIdentifier,
            {{kNSDebugDescriptionErrorKey, std::string("invalid extension identifier")}});
    }
    return folder_ / (identifier + ".json");
}

std::optional<ExtensionProperties> ExtensionStore::read(const std::string& identifier,
                                                        Unreadable unreadable) const {
    const DefaultsFile file(fileFor(identifier));
    return copyIn(identifier, unreadable == Unreadable::moveAside ? file.read() : file.readLeavingAlone());
}

std::map<std::string, ExtensionProperties> ExtensionStore::readAll(Unreadable unreadable) const {
    std::map<std::string, ExtensionProperties> all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        if (entry.path().extension() != ".json") continue;
        const std::string identifier = entry.path().stem().string();
        if (!isValidIdentifier(identifier)) continue;
        if (auto copy = read(identifier, unreadable)) all.emplace(identifier, std::move(*copy));
    }
    return all;
}

void ExtensionStore::write(const std::string& identifier,
                           const std::optional<ExtensionProperties>& copy) const {
    change(identifier, [&](std::optional<ExtensionProperties>& current) { current = copy; });
}

std::optional<ExtensionProperties> ExtensionStore::change(const std::string& identifier,
                                                          const Change& change) const {
    const auto file = fileFor(identifier);
    platform::createPrivateDirectories(folder_);
    std::optional<ExtensionProperties> before;
    DefaultsFile(file).update([&](PlistValue::Dictionary& dictionary) {
        before = copyIn(identifier, dictionary);
        auto after = before;
        change(after);
        storeCopy(after, dictionary);
    });
    return before;
}

}  // namespace platform::sysext
