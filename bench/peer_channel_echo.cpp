// The page round trip's peer program: started as the helper is, it answers every datagram on its browser
// channel (descriptor 3) with the same bytes, until the browser closes the channel. A raw datagram each way
// over the same channel between the same pair of processes, without records, pages or scripts.
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>

#include "Platform/cef/process/ChannelRecord.h"

int main() {
    constexpr int kChannel = 3;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(cef_process::kMaxRecordBytes);
    for (;;) {
        const ssize_t size = recv(kChannel, buffer.get(), cef_process::kMaxRecordBytes, 0);
        if (size < 0 && errno == EINTR) continue;
        if (size <= 0) return 0;  // closed (or failed): nothing more to answer
        if (send(kChannel, buffer.get(), static_cast<std::size_t>(size), MSG_NOSIGNAL) != size) return 1;
    }
}
