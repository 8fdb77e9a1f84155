// ExtensionStore: the simulated system's record of installed system extensions, shared by every process of
// the user: one file per extension identifier in "<state folder>/SystemExtensions", "<identifier>.json",
// holding the one installed copy (bundle version, short version, activation "enabled",
// "awaitingUserApproval", "disabled" or "uninstalling"); no file or an empty one means not installed.
// Changes take the file's lock and replace it atomically (DefaultsFile). Identifiers become file names,
// so only reverse-DNS names (letters, digits, ".", "-", "_", not starting with ".", at most 200
// characters) are accepted; any other is refused with PlatformError before a path is formed.
// Threading: any thread, any process; each call is independent.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Platform/sysext/SystemExtensions.h"

namespace platform::sysext {

class ExtensionStore {
  public:
    // `folder` empty: "<platform::stateFolder()>/SystemExtensions".
    explicit ExtensionStore(std::filesystem::path folder = {});

    const std::filesystem::path& folder() const { return folder_; }

    static bool isValidIdentifier(const std::string& identifier);

    // What a read does with a file that cannot be parsed: move it aside (the service), or only report it
    // (a person's look, which never changes anything).
    enum class Unreadable { moveAside, leaveAlone };

    // The installed copy of `identifier`, absent when none. Throws PlatformError for an invalid identifier.
    std::optional<ExtensionProperties> read(const std::string& identifier,
                                            Unreadable unreadable = Unreadable::moveAside) const;
    // Every installed copy, by identifier (files with invalid names are skipped).
    std::map<std::string, ExtensionProperties> readAll(Unreadable unreadable = Unreadable::moveAside) const;
    // Records `copy` as the installed copy of its identifier (absent: removes it).
    void write(const std::string& identifier, const std::optional<ExtensionProperties>& copy) const;
    // One locked update: hands `change` the installed copy (absent: none) and records what it leaves
    // (absent: removes it), so no change made meanwhile by another process is overwritten. Returns the copy
    // as it was before.
    using Change = std::function<void(std::optional<ExtensionProperties>& copy)>;
    std::optional<ExtensionProperties> change(const std::string& identifier, const Change& change) const;

  private:
    std::filesystem::path fileFor(const std::string& identifier) const;

    std::filesystem::path folder_;
};

}  // namespace platform::sysext
