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

    // The installed copy of `identifier`, absent when none. Throws PlatformError for an invalid identifier.
    std::optional<ExtensionProperties> read(const std::string& identifier) const;
    // Every installed copy, by identifier (files with invalid names are skipped).
    std::map<std::string, ExtensionProperties> readAll() const;
    // Records `copy` as the installed copy of its identifier (absent: removes it).
    void write(const std::string& identifier, const std::optional<ExtensionProperties>& copy) const;

  private:
    std::filesystem::path fileFor(const std::string& identifier) const;

    std::filesystem::path folder_;
};

}  // namespace platform::sysext
