// sysextctl: looks at and changes the simulated system's installed system extensions (`sysextctl --help`).
// Exit status 0 on success, 1 when the copy is not installed or the identifier is invalid, 2 on misuse.
#include <cstdio>
#include <string>

#include "CommandLine/ToolCommandLine.h"
#include "Platform/foundation/EscapedText.h"
#include "Platform/sysext/ExtensionStore.h"

namespace {

const char* activation(const platform::sysext::ExtensionProperties& copy) {
    if (copy.isEnabled) return "enabled";
    if (copy.isAwaitingUserApproval) return "awaiting user approval";
    if (copy.isUninstalling) return "uninstalling";
    return "disabled";
}

}  // namespace

int main(int argc, char** argv) {
    tool::ToolCommandLine commandLine({
        .name = "sysextctl",
        .purpose =
            "Looks at and changes the simulated system's installed system extensions, as the user would "
            "in the system's settings.",
        .synopsis = "list | approve IDENTIFIER | disable IDENTIFIER | uninstall IDENTIFIER",
        .example = "sysextctl list                       one line per installed copy: identifier, version, "
                   "activation\n"
                   "sysextctl approve <identifier>       the user approves (or enables) the installed copy",
        .exitStatus =
            "0 on success, 1 when the copy is not installed or the identifier is invalid, 2 for a wrong "
            "command line",
    });
    auto& app = commandLine.app();
    app.require_subcommand(1);
    app.add_subcommand("list", "One line per installed copy: identifier, version, activation");
    std::string identifier;
    for (const auto& [verb, what] :
         {std::pair{"approve", "The user approves (or enables) the installed copy"},
          std::pair{"disable", "The user disables it"}, std::pair{"uninstall", "Removes it"}}) {
        app.add_subcommand(verb, what)
            ->add_option("IDENTIFIER", identifier, "The system extension's bundle identifier")
            ->required();
    }
    commandLine.addVerboseFlag();
    if (const auto code = commandLine.parse(argc, argv)) return *code;
    const std::string command = app.get_subcommands().front()->get_name();
    using platform::sysext::ExtensionStore;
    try {
        const ExtensionStore store;
        if (command == "list") {
            // Only reads: an unreadable file is reported and left as it is.
            for (const auto& [name, copy] : store.readAll(ExtensionStore::Unreadable::leaveAlone)) {
                std::printf("%s\t%s (%s)\t%s\n", platform::escapeControlCharacters(name).c_str(),
                            platform::escapeControlCharacters(copy.bundleShortVersion).c_str(),
                            platform::escapeControlCharacters(copy.bundleVersion).c_str(), activation(copy));
            }
            return 0;
        }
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
            return commandLine.fail(
                identifier + " is not installed; 'sysextctl list' shows the installed ones.",
                "no installed copy of " + identifier);
        }
        if (command != "approve" && before->isAwaitingUserApproval)
            std::printf("%s awaited approval: its activation is declined\n",
                        platform::escapeControlCharacters(identifier).c_str());
        return 0;
    } catch (const std::exception& error) {
        if (command != "list" && !ExtensionStore::isValidIdentifier(identifier)) {
            return commandLine.fail(
                identifier +
                    " is not a system extension identifier (letters, digits, '.', '-' and "
                    "'_'); 'sysextctl list' shows the installed ones.",
                error.what());
        }
        const std::string what = command == "list" ? "cannot read the installed system extensions"
                                                   : "cannot " + command + " " + identifier;
        return commandLine.fail(what + "; check that the state folder is this user's and can be written.",
                                error.what());
    }
}
