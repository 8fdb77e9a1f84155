#include "Platform/foundation/log/UnifiedLog.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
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

int lowestAcceptedRankNamedNow() {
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

std::string_view levelName(OSLogType level) {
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

// One field of the journal's native protocol in its binary form, which allows line feeds in the value:
// the name, a line feed, the value's size (eight bytes, little-endian), the value and a line feed.
void appendJournalField(std::string& datagram, std::string_view name, std::string_view value) {
    datagram.append(name);
    datagram.push_back('\n');
    std::uint64_t size = value.size();
    for (int i = 0; i < 8; ++i) datagram.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    datagram.append(value);
    datagram.push_back('\n');
}

// The process's one datagram socket towards the journal, made at the first line that goes there and kept
// for the process's life (-1 when none could be made).
int journalSocket() {
    static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd;
}

iovec part(std::string_view bytes) {
    return {const_cast<char*>(bytes.data()), bytes.size()};
}

}  // namespace

UnifiedLogSink setUnifiedLogCaptureSink(UnifiedLogSink sink) {
    std::lock_guard lock(sinkMutex());
    std::swap(captureSink(), sink);
    return sink;
}

UnifiedLog::UnifiedLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)),
      category_(std::move(category)),
      lowestAcceptedRank_(lowestAcceptedRankNamedNow()),
      linePrefix_(subsystem_ + "[" + category_ + "] ") {
    appendJournalField(journalFields_, "SYSLOG_IDENTIFIER", subsystem_);
    appendJournalField(journalFields_, "VURIREV_SUBSYSTEM", subsystem_);
    appendJournalField(journalFields_, "VURIREV_CATEGORY", category_);
}

bool UnifiedLog::isEnabled(OSLogType level) const {
    return rank(level) >= lowestAcceptedRank_;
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
    // The line in one call, from its pieces.
    iovec line[] = {part(linePrefix_), part(levelName(level)), part(": "), part(message), part("\n")};
    (void)!::writev(STDERR_FILENO, line, std::size(line));
    sendToJournal(level, message);
}

void UnifiedLog::sendToJournal(OSLogType level, std::string_view message) const {
    const int fd = journalSocket();
    if (fd < 0) return;
    static const sockaddr_un address = localsocket::socketAddress(kJournalSocket);
    // MESSAGE and PRIORITY made here, the handle's own fields made once; the datagram sent from its pieces.
    std::array<char, 16> messageHead{'M', 'E', 'S', 'S', 'A', 'G', 'E', '\n'};
    for (int i = 0; i < 8; ++i)
        messageHead[8 + i] = static_cast<char>((std::uint64_t{message.size()} >> (8 * i)) & 0xff);
    const std::array<char, 20> priority{'\n',
                                        'P',
                                        'R',
                                        'I',
                                        'O',
                                        'R',
                                        'I',
                                        'T',
                                        'Y',
                                        '\n',
                                        1,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        static_cast<char>('0' + journalPriority(level)),
                                        '\n'};
    iovec datagram[] = {part({messageHead.data(), messageHead.size()}), part(message),
                        part({priority.data(), priority.size()}), part(journalFields_)};
    msghdr header{};
    header.msg_name = const_cast<sockaddr*>(localsocket::asSockaddr(address));
    header.msg_namelen = sizeof(address);
    header.msg_iov = datagram;
    header.msg_iovlen = std::size(datagram);
    // A line the journal refuses (too large, no listener) is left to standard error alone.
    (void)::sendmsg(fd, &header, MSG_NOSIGNAL);
}

}  // namespace platform
