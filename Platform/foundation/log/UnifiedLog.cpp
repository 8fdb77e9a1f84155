#include "Platform/foundation/log/UnifiedLog.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Platform/localsocket/SocketAddress.h"

namespace platform {
namespace {

constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}
UnifiedLogSink& captureSink() {
    static UnifiedLogSink sink;
    return sink;
}

int rank(OSLogType level) {
    switch (level) {
        case OSLogType::debug:
            return 0;
        case OSLogType::info:
            return 1;
        case OSLogType::default_:
            return 2;
        case OSLogType::error:
            return 3;
        case OSLogType::fault:
            return 4;
    }
    return 2;  // an unknown type is kept like a default line
}

int lowestAcceptedRank() {
    const char* value = std::getenv("VURIREV_LOG_LEVEL");
    if (value == nullptr) return 1;
    const std::string_view name(value);
    if (name == "debug") return 0;
    if (name == "info") return 1;
    if (name == "default") return 2;
    if (name == "error") return 3;
    if (name == "fault") return 4;
    return 1;
}

const char* levelName(OSLogType level) {
    switch (level) {
        case OSLogType::debug:
            return "DEBUG";
        case OSLogType::info:
            return "INFO";
        case OSLogType::default_:
            return "DEFAULT";
        case OSLogType::error:
            return "ERROR";
        case OSLogType::fault:
            return "FAULT";
    }
    return "DEFAULT";
}

// The journal's syslog priority for a level.
int journalPriority(OSLogType level) {
    switch (level) {
        case OSLogType::debug:
            return 7;
        case OSLogType::info:
            return 6;
        case OSLogType::default_:
            return 5;
        case OSLogType::error:
            return 3;
        case OSLogType::fault:
            return 2;
    }
    return 5;
}

// One field of the journal's native protocol in its binary form, which allows line feeds in the value.
void appendJournalField(std::string& datagram, std::string_view name, std::string_view value) {
    datagram.append(name);
    datagram.push_back('\n');
    std::uint64_t size = value.size();
    for (int i = 0; i < 8; ++i) datagram.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    datagram.append(value);
    datagram.push_back('\n');
}

void sendToJournal(const UnifiedLog& log, OSLogType level, std::string_view message) {
    if (::access(kJournalSocket, W_OK) != 0) return;
    static const sockaddr_un address = localsocket::socketAddress(kJournalSocket);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    std::string datagram;
    appendJournalField(datagram, "MESSAGE", message);
    appendJournalField(datagram, "PRIORITY", std::to_string(journalPriority(level)));
    appendJournalField(datagram, "SYSLOG_IDENTIFIER", log.subsystem());
    appendJournalField(datagram, "VURIREV_SUBSYSTEM", log.subsystem());
    appendJournalField(datagram, "VURIREV_CATEGORY", log.category());
    // A line the journal refuses (too large, no listener) is left to standard error alone.
    (void)::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, localsocket::asSockaddr(address),
                   sizeof(address));
    ::close(fd);
}

}  // namespace

UnifiedLogSink setUnifiedLogCaptureSink(UnifiedLogSink sink) {
    std::lock_guard lock(sinkMutex());
    std::swap(captureSink(), sink);
    return sink;
}

UnifiedLog::UnifiedLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool UnifiedLog::isEnabled(OSLogType level) const {
    return rank(level) >= lowestAcceptedRank();
}

void UnifiedLog::log(OSLogType level, std::string_view message) const {
    if (!isEnabled(level)) return;
    {
        std::lock_guard lock(sinkMutex());
        if (captureSink()) {
            captureSink()(UnifiedLogEntry{subsystem_, category_, level, std::string(message)});
            return;
        }
    }
    std::string line = subsystem_ + "[" + category_ + "] " + levelName(level) + ": ";
    line.append(message);
    line.push_back('\n');
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    sendToJournal(*this, level, message);
}

}  // namespace platform
