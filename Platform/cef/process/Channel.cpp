#include "Platform/cef/process/Channel.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/foundation/system/SystemWaits.h"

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

bool SendRawRecord(int fd, const void* data, std::size_t size, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool waited = false;
  for (;;) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent == static_cast<ssize_t>(size))
      return true;
    if (sent >= 0) {
      errno = EMSGSIZE;  // a datagram is sent whole or not at all
      return false;
    }
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return false;
    // Full: wait for room until the deadline. Room for a smaller datagram may not be room for this
    // one, so the send is tried again until then.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (waited) {
      // The last wait said there was room, yet not for this datagram: give the peer a moment.
      const timespec pause{0, 2'000'000};
      nanosleep(&pause, nullptr);
    }
    pollfd entry{fd, POLLOUT, 0};
    const int ready = poll(&entry, 1, platform::pollTimeout(left));
    if (ready < 0 && errno != EINTR)
      return false;
    waited = ready > 0;
  }
}

bool SendRecord(int fd, const Record& record, std::string& error, std::chrono::milliseconds timeout) {
  // One buffer per thread, kept: a send allocates nothing once it has grown to the records sent.
  static thread_local std::vector<unsigned char> bytes;
  if (!Encode(record, bytes, error))
    return false;
  if (!SendRawRecord(fd, bytes.data(), bytes.size(), timeout)) {
    error = errno == ETIMEDOUT ? "the other side did not take the record in time"
                               : std::string("the channel refused the record: ") + std::strerror(errno);
    return false;
  }
  return true;
}

ReceiveStatus ReceiveRecord(int fd, Record& record, std::string& error, std::chrono::milliseconds timeout) {
  // POLLRDHUP: a peer that shut its writing side sends nothing more, though it still reads.
  pollfd entry{fd, POLLIN | POLLRDHUP, 0};
  // Without a limit the read itself waits (one system call a record instead of two); with one, the wait
  // comes first.
  while (timeout.count() >= 0) {
    const int ready = poll(&entry, 1, platform::pollTimeout(timeout));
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
  // Not cleared first: a record is read only as far as the datagram filled it, and pages the
  // datagrams never reach are never touched (a small record costs no 128 KiB clear at start).
  static thread_local const std::unique_ptr<unsigned char[]> buffer =
      std::make_unique_for_overwrite<unsigned char[]>(kMaxRecordBytes + 1);
  ssize_t size = 0;
  for (;;) {
    size = recv(fd, buffer.get(), kMaxRecordBytes + 1, MSG_TRUNC);
    if (size >= 0)
      break;
    if (errno == EINTR)
      continue;
    // A descriptor set not to block waits here instead.
    if (timeout.count() < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        poll(&entry, 1, platform::kPollWithoutLimit) >= 0)
      continue;
    break;
  }
  if (size == 0) {
    // An empty datagram while the peer is still there is a record without content; a read that waited
    // by itself asks now whether the peer is gone.
    if (timeout.count() < 0) {
      while (poll(&entry, 1, 0) < 0 && errno == EINTR) {
      }
    }
    // A peer that shut its writing side may have sent an empty record before: it is one while records
    // still wait behind it.
    int waiting = 0;
    if ((entry.revents & POLLHUP) ||
        ((entry.revents & POLLRDHUP) && (ioctl(fd, FIONREAD, &waiting) != 0 || waiting == 0)))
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
  return Decode(buffer.get(), static_cast<std::size_t>(size), record, error) ? ReceiveStatus::Record
                                                                             : ReceiveStatus::Malformed;
}

}  // namespace cef_process
