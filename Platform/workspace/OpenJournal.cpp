/*
 * Appends one JSON line for each open and reads the lines back as entries. The writer does its
 * size check, the move to the older file, the repair of a cut line and the append under one
 * workspace lock, so that writers in other processes cannot come between these steps. The reader
 * takes no lock and copes with damage instead: it skips lines that do not parse and replaces
 * fields of the wrong kind by defaults.
 */
#include "Platform/workspace/OpenJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "Platform/localsocket/FileDescriptor.h"
#include "Platform/workspace/WorkspaceFolder.h"

namespace platform::workspace {

namespace {

// Any process of the user may write the journal: a field of another kind reads as empty (or 0), never as
// a failure.
std::string textField(const nlohmann::json& line, const char* key) {
    const auto found = line.find(key);
    return found != line.end() && found->is_string() ? found->get<std::string>() : std::string();
}

pid_t processField(const nlohmann::json& line, const char* key) {
    const auto found = line.find(key);
    // The parser stores whole numbers without a sign as unsigned, so -5, 1.5 and "12" in quotes
    // all read as 0.
    if (found == line.end() || !found->is_number_unsigned()) return 0;  // a process id is never negative
    const auto value = found->get<std::uint64_t>();
    // Compared in 64 bits before narrowing; otherwise 4294967297 would become process 1 with a
    // 32-bit pid_t.
    return value <= std::uint64_t{std::numeric_limits<pid_t>::max()} ? static_cast<pid_t>(value) : 0;
}

}  // namespace

std::filesystem::path journalPath() {
    return workspaceFolder() / "opened.jsonl";
}

void recordOpen(const std::string& url, const std::string& scheme, Delivery delivery, pid_t handler) {
    // Indexed by the enum's value, so the order must match Delivery's; a new enumerator needs its
    // name here and a case in readJournal().
    static constexpr const char* kDeliveries[] = {"socket", "launched", "unhandled"};
    nlohmann::json entry{{"url", url},
                         {"scheme", scheme},
                         {"delivery", kDeliveries[static_cast<int>(delivery)]},
                         {"opener", ::getpid()},
                         {"handler", handler}};
    // The `replace` handler swaps invalid UTF-8 in a URL for the replacement character, where
    // dump() would otherwise throw. Line breaks inside strings are escaped, so an entry stays on
    // one line.
    const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    try {
        withWorkspaceLock([&] {
            std::error_code error;
            const auto size = std::filesystem::file_size(journalPath(), error);
            // At 1048500 bytes a 100-byte line would make 1048600, over the 1048576 allowed, so
            // the journal is moved first; a line that exactly reaches the limit still fits. A
            // journal that does not exist yet sets `error` and skips the move.
            if (!error && size + line.size() > kMaxJournalBytes)
                std::filesystem::rename(journalPath(), journalPath().string() + ".1", error);
            // Opened after the move, so a new journal is created when the old one was renamed.
            // Reading is needed as well as appending, for the look at the last byte below.
            localsocket::FileDescriptor file(
                ::open(journalPath().c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
            if (!file) return;
            // A line cut short (a writer that died mid-line) is ended first, so it cannot swallow this one.
            const off_t end = ::lseek(file.get(), 0, SEEK_END);
            char last = '\n';
            // An empty journal has no last byte and counts as not cut.
            const bool cut = end > 0 && ::pread(file.get(), &last, 1, end - 1) == 1 && last != '\n';
            const std::string text = cut ? "\n" + line : line;
            [[maybe_unused]] const auto written = ::write(file.get(), text.data(), text.size());
        });
    } catch (const PlatformError&) {
        // The journal is a record for tests; opening goes on without it.
    }
}

std::vector<JournalEntry> readJournal() {
    std::vector<JournalEntry> entries;
    std::ifstream in(journalPath());
    for (std::string line; std::getline(in, line);) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        // A line cut short parses to a discarded value, which is not an object, so it is dropped
        // here and the lines after it are still read.
        if (!json.is_object()) continue;
        JournalEntry entry;
        entry.url = textField(json, "url");
        entry.scheme = textField(json, "scheme");
        const std::string delivery = textField(json, "delivery");
        // An unknown or missing word reads as unhandled.
        entry.delivery = delivery == "socket"     ? Delivery::socket
                         : delivery == "launched" ? Delivery::launched
                                                  : Delivery::unhandled;
        entry.opener = processField(json, "opener");
        entry.handler = processField(json, "handler");
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace platform::workspace
