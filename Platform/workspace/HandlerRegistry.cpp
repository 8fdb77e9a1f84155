/*
 * Keeps the table of schemes and their programs in one JSON file. Registering and unregistering
 * read the table, change it and write it back inside one workspace lock, so that two processes
 * cannot undo each other's changes. handlerFor() takes no lock: writeRegistry() renames a finished
 * file into place, so a reader finds the old table or the new one.
 */
#include "Platform/workspace/HandlerRegistry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Platform/foundation/RegularFile.h"
#include "Platform/workspace/UrlRules.h"
#include "Platform/workspace/WorkspaceFolder.h"

namespace platform::workspace {

namespace {

constexpr std::size_t kMaxRegistryBytes = 64 * 1024;

std::filesystem::path registryPath() {
    return workspaceFolder() / "handlers.json";
}

nlohmann::json readRegistry() {
    std::string content;
    if (readRegularFile(registryPath(), content) != 0 || content.size() > kMaxRegistryBytes)
        return nlohmann::json::object();
    // With exceptions turned off, malformed text yields a discarded value, which is no object and
    // so counts as an empty table.
    auto parsed = nlohmann::json::parse(content, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

void writeRegistry(const nlohmann::json& registry) {
    // The inner block closes the stream, and so flushes it, before the file is renamed.
    const auto temporary = registryPath().string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << registry.dump();
        if (!out) throw workspaceError(EIO, "cannot write the handler registry");
    }
    ::chmod(temporary.c_str(), 0600);
    // The temporary file lies in the same folder, so the rename stays on one file system and
    // replaces the old table in one step.
    if (std::rename(temporary.c_str(), registryPath().c_str()) != 0)
        throw workspaceError(errno, "cannot replace the handler registry");
}

}  // namespace

void registerHandler(std::string_view scheme, const std::filesystem::path& executable) {
    if (!validScheme(scheme)) throw workspaceError(EINVAL, "invalid scheme");
    if (!executable.is_absolute() || executable.string().size() > 4096)
        throw workspaceError(EINVAL, "the handler must be an absolute path");
    withWorkspaceLock([&] {
        auto registry = readRegistry();
        registry[loweredScheme(scheme)] = {{"executable", executable.string()}};
        writeRegistry(registry);
    });
}

void unregisterHandler(std::string_view scheme) {
    // Such a scheme can never have been registered through registerHandler(), so there is nothing
    // to remove and no error to raise.
    if (!validScheme(scheme)) return;
    withWorkspaceLock([&] {
        auto registry = readRegistry();
        registry.erase(loweredScheme(scheme));
        writeRegistry(registry);
    });
}

std::optional<std::filesystem::path> handlerFor(std::string_view scheme) {
    if (!validScheme(scheme)) return std::nullopt;
    const auto registry = readRegistry();
    const auto entry = registry.find(loweredScheme(scheme));
    // The file may have been edited by hand, so the kind of each level is checked before use; a
    // mismatch reads as no handler.
    if (entry == registry.end() || !entry->is_object()) return std::nullopt;
    const auto executable = entry->find("executable");
    if (executable == entry->end() || !executable->is_string()) return std::nullopt;
    std::filesystem::path path(executable->get<std::string>());
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace platform::workspace
