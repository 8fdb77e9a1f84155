#include "Platform/workspace/OpenJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "Platform/localsocket/FileDescriptor.h"
#include "Platform/workspace/WorkspaceFolder.h"

namespace platform::workspace {

std::filesystem::path journalPath() {
    return workspaceFolder() / "opened.jsonl";
}

void recordOpen(const std::string& url, const std::string& scheme, Delivery delivery, pid_t handler) {
    static constexpr const char* kDeliveries[] = {"socket", "launched", "unhandled"};
    nlohmann::json entry{{"url", url},
                         {"scheme", scheme},
                         {"delivery", kDeliveries[static_cast<int>(delivery)]},
                         {"opener", ::getpid()},
                         {"handler", handler}};
    const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    try {
        withWorkspaceLock([&] {
            std::error_code error;
            const auto size = std::filesystem::file_size(journalPath(), error);
            if (!error && size + line.size() > kMaxJournalBytes)
                std::filesystem::rename(journalPath(), journalPath().string() + ".1", error);
            localsocket::FileDescriptor file(
                ::open(journalPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
            if (!file) return;
            [[maybe_unused]] const auto written = ::write(file.get(), line.data(), line.size());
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
        if (!json.is_object()) continue;
        JournalEntry entry;
        entry.url = json.value("url", "");
        entry.scheme = json.value("scheme", "");
        const std::string delivery = json.value("delivery", "");
        entry.delivery = delivery == "socket"     ? Delivery::socket
                         : delivery == "launched" ? Delivery::launched
                                                  : Delivery::unhandled;
        entry.opener = json.value("opener", 0);
        entry.handler = json.value("handler", 0);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace platform::workspace
