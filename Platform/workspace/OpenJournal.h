// OpenJournal: the record of every open, handled or not, at <state folder>/Workspace/opened.jsonl, one JSON
// object per line: {"url", "scheme", "delivery" ("socket", "launched" or "unhandled"), "opener" (the
// opening process id), "handler" (the receiving or started process id, 0 when unhandled)}; tests read it.
// Before a line would take the journal past kMaxJournalBytes it is moved to opened.jsonl.1 (replacing the
// one before), so it stays bounded. Lines are appended under the workspace's lock.
// Threading: plain functions, any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::workspace {

inline constexpr std::size_t kMaxJournalBytes = 1024 * 1024;

enum class Delivery { socket, launched, unhandled };

struct JournalEntry {
    std::string url;
    std::string scheme;
    Delivery delivery = Delivery::unhandled;
    pid_t opener = 0;
    pid_t handler = 0;
};

std::filesystem::path journalPath();
// Appends the open of `url` by this process. The journal is a record: when it cannot be written, nothing
// is said and opening goes on.
void recordOpen(const std::string& url, const std::string& scheme, Delivery delivery, pid_t handler);
// The journal's entries in order (unreadable lines are skipped).
std::vector<JournalEntry> readJournal();

}  // namespace platform::workspace
