// One end of a browser channel: a SOCK_SEQPACKET socket carrying one record per datagram.
// Threading: one thread sends and one receives at a time. Lifetime: the descriptor belongs to the
// caller; nothing here closes it.
#pragma once

#include <chrono>

#include "Platform/cef/process/ChannelRecord.h"

namespace cef_process {

enum class ReceiveStatus { Record, Malformed, Closed, TimedOut, Failed };

// Sends one record; false (with a reason) when it does not fit or the peer is gone.
bool SendRecord(int fd, const Record& record, std::string& error);
// Sends bytes as they are, as one datagram (tests use it for malformed records).
bool SendRawRecord(int fd, const void* data, std::size_t size);
// Waits for the next datagram, at most `timeout` (negative: without limit). A datagram larger than
// a record may be, or one that does not decode, gives Malformed with the reason in `error`.
ReceiveStatus ReceiveRecord(int fd, Record& record, std::string& error, std::chrono::milliseconds timeout);

// Makes a socket pair for a browser channel, both ends close-on-exec; false when it fails.
bool MakeChannelPair(int fds[2]);

}  // namespace cef_process
