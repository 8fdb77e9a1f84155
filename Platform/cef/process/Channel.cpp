#include "Platform/cef/process/Channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace cef_process {

bool MakeChannelPair(int fds[2]) {
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
    return false;
  // A record must fit one datagram; the kernel caps the request at its own limit.
  const int buffer = static_cast<int>(2 * kMaxRecordBytes);
  for (int i = 0; i < 2; ++i) {
    setsockopt(fds[i], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    setsockopt(fds[i], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  }
  return true;
}

bool SendRawRecord(int fd, const void* data, std::size_t size) {
  for (;;) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(size))
      return true;
    if (sent < 0 && errno == EINTR)
      continue;
    return false;
  }
}

bool SendRecord(int fd, const Record& record, std::string& error) {
  std::vector<unsigned char> bytes;
  if (!Encode(record, bytes, error))
    return false;
  if (!SendRawRecord(fd, bytes.data(), bytes.size())) {
    error = std::string("the channel refused the record: ") + std::strerror(errno);
    return false;
  }
  return true;
}

ReceiveStatus ReceiveRecord(int fd, Record& record, std::string& error, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    const int ready = poll(&entry, 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0) {
      error = std::strerror(errno);
      return ReceiveStatus::Failed;
    }
    if (ready == 0)
      return ReceiveStatus::TimedOut;
    break;
  }
  static thread_local std::vector<unsigned char> buffer(kMaxRecordBytes + 1);
  ssize_t size = 0;
  do {
    size = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
  } while (size < 0 && errno == EINTR);
  if (size == 0) {
    // An empty datagram while the peer is still there is a record without content.
    if (entry.revents & POLLHUP)
      return ReceiveStatus::Closed;
    error = "the record is empty";
    return ReceiveStatus::Malformed;
  }
  if (size < 0) {
    error = std::strerror(errno);
    return errno == ECONNRESET ? ReceiveStatus::Closed : ReceiveStatus::Failed;
  }
  if (static_cast<std::size_t>(size) > kMaxRecordBytes) {
    error = "the record is larger than a record may be";
    return ReceiveStatus::Malformed;
  }
  return Decode(buffer.data(), static_cast<std::size_t>(size), record, error) ? ReceiveStatus::Record
                                                                              : ReceiveStatus::Malformed;
}

}  // namespace cef_process
