// sysextctl: looks at and changes the simulated system's installed system extensions.
//   sysextctl list                      one line per installed copy: identifier, version, activation
//   sysextctl approve <identifier>      the user approves (or enables) the installed copy
//   sysextctl disable <identifier>      the user disables it
//   sysextctl uninstall <identifier>    removes it
// Exit status 0 on success, 1 when the copy is not installed or the identifier is invalid, 2 on misuse.
#include <cstdio>
#include <string>

#include "Platform/foundation/EscapedText.h"
#include "Platform/sysext/ExtensionStore.h"

namespace {

int usage() {
    std::fputs(
        "usage: sysextctl list | approve <identifier> | disable <identifier> | uninstall <identifier>\n",
        stderr);
    return 2;
}

const char* activation(const platform::sysext::ExtensionProperties& copy) {
    if (copy.isEnabled) return "enabled";
    if (copy.isAwaitingUserApproval) return "awaiting user approval";
    if (copy.isUninstalling) return "uninstalling";
    return "disabled";
}

}  // namespace

int main(int argc, char** argv) {
    using platform::sysext::ExtensionStore;
    const ExtensionStore store;
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "list" && argc == 2) {
            // Only reads: an unreadable file is reported and left as it is.
            for (const auto& [identifier, copy] : store.readAll(ExtensionStore::Unreadable::leaveAlone)) {
                std::printf("%s\t%s (%s)\t%s\n", platform::escapeControlCharacters(identifier).c_str(),
                            platform::escapeControlCharacters(copy.bundleShortVersion).c_str(),
                            platform::escapeControlCharacters(copy.bundleVersion).c_str(), activation(copy));
            }
            return 0;
        }
        if (argc != 3 || (command != "approve" && command != "disable" && command != "uninstall"))
            return usage();
        const std::string identifier = argv[2];
        // One locked update, so a change the service makes meanwhile is never overwritten.
        const auto before =
            store.change(identifier, [&](std::optional<platform::sysext::ExtensionProperties>& copy) {
                if (!copy) return;
                if (command == "uninstall") {
                    copy.reset();
                    return;
                }
                copy->isEnabled = command == "approve";
                copy->isAwaitingUserApproval = copy->isUninstalling = false;
            });
        if (!before) {
            std::fprintf(stderr, "sysextctl: %s is not installed\n",
                         platform::escapeControlCharacters(identifier).c_str());
            return 1;
        }
        if (command != "approve" && before->isAwaitingUserApproval)
            std::printf("%s awaited approval: its activation is declined\n", identifier.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sysextctl: %s\n", platform::escapeControlCharacters(error.what()).c_str());
        return 1;
    }
}
