// One end of a browser channel: a SOCK_SEQPACKET socket carrying one record per datagram. Sends
// never block for longer than their time-out, so a peer that keeps the channel open but stops
// reading cannot hold the sending thread.
// Threading: one thread sends and one receives at a time. Lifetime: the descriptor belongs to the
// caller; nothing here closes it.
#pragma once

#include <chrono>

#include "Platform/cef/process/ChannelRecord.h"

namespace cef_process {

enum class ReceiveStatus { Record, Malformed, Closed, TimedOut, Failed };

// How long a send waits for the peer to make room before it fails.
inline constexpr std::chrono::milliseconds kDefaultSendTimeout{2000};

// Sends one record, waiting at most `timeout` (zero: not at all) for the peer to take it; false
// (with a reason) when it does not fit a record, the peer is gone or does not read in time.
bool SendRecord(int fd,
                const Record& record,
                std::string& error,
                std::chrono::milliseconds timeout = kDefaultSendTimeout);
// Sends bytes as they are, as one datagram (tests use it for malformed records), bounded the same way.
bool SendRawRecord(int fd, const void* data, std::size_t size, std::chrono::milliseconds timeout = kDefaultSendTimeout);
// Waits for the next datagram, at most `timeout` (negative: without limit). A datagram larger than
// a record may be, or one that does not decode, gives Malformed with the reason in `error`. The channel
// is Closed once the peer closed it or shut its writing side (it can send no more records).
ReceiveStatus ReceiveRecord(int fd, Record& record, std::string& error, std::chrono::milliseconds timeout);

// Makes a socket pair for a browser channel, both ends close-on-exec; false when it fails.
bool MakeChannelPair(int fds[2]);

}  // namespace cef_process
