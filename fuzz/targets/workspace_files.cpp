// The workspace's shared files as another process of the user may have left them: the handler registry
// (handlers.json, the input before its first NUL) and the open journal (opened.jsonl, the rest).
// Checked: a handler read is an absolute path; registering a handler keeps every other readable one and
// reads back; reading the journal never fails, and an open recorded after whatever the file held reads
// back as recorded.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/foundation/PlatformPaths.h"
#include "Platform/runtime/Diagnostics.h"
#include "Platform/workspace/HandlerRegistry.h"
#include "Platform/workspace/OpenJournal.h"
#include "Platform/workspace/UrlRules.h"
#include "Platform/workspace/WorkspaceFolder.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzSupport.h"

using namespace platform::workspace;

namespace {

using fuzzing::writeFile;

const std::filesystem::path& root() {
    return fuzzing::privateRoot();
}

// The handlers the registry names, by lower-case scheme, for the schemes the file's keys name.
std::map<std::string, std::optional<std::filesystem::path>> handlers(std::string_view registry) {
    std::map<std::string, std::optional<std::filesystem::path>> found;
    const auto json = nlohmann::json::parse(registry, nullptr, false);
    if (!json.is_object()) return found;
    for (const auto& [scheme, entry] : json.items()) {
        if (!validScheme(scheme) || loweredScheme(scheme) == "fuzz") continue;
        const auto handler = handlerFor(scheme);
        fuzzing::check(!handler || handler->is_absolute(), "a handler is an absolute path");
        found[loweredScheme(scheme)] = handler;
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    root();
    const auto input = fuzzing::text(data, size);
    const auto cut = input.find('\0');
    const auto registry = input.substr(0, cut);
    const auto journal = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    writeFile(workspaceFolder() / "handlers.json", registry);
    writeFile(journalPath(), journal);

    const auto before = handlers(registry);
    registerHandler("fuzz", "/opt/fuzz/handler");
    fuzzing::check(handlerFor("FUZZ") == std::filesystem::path("/opt/fuzz/handler"),
                   "a registered handler reads back");
    for (const auto& [scheme, handler] : before) {
        if (handlerFor(scheme) != handler) fuzzing::fail("registering keeps the other handlers");
    }

    const auto entries = readJournal();
    recordOpen("fuzz://open?x=1", "fuzz", Delivery::socket, 42);
    const auto after = readJournal();
    fuzzing::check(!after.empty(), "a recorded open is read");
    const auto& last = after.back();
    fuzzing::check(last.url == "fuzz://open?x=1" && last.scheme == "fuzz" &&
                       last.delivery == Delivery::socket && last.opener == ::getpid() && last.handler == 42,
                   "a recorded open reads back");
    fuzzing::check(after.size() == entries.size() + 1, "recording keeps the entries before");

    for (const auto& entry : std::filesystem::directory_iterator(root())) std::filesystem::remove_all(entry);
    return 0;
}
