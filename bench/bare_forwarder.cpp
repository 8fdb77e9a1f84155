// bench-bare-forwarder SOCKET VIEWERS FPS: the peer of the camera's frame forwarding, the least a program
// can do for the same work. It makes one 1920 x 1080 '420v'-sized frame in shared memory, waits for VIEWERS
// connections on the SOCK_SEQPACKET socket SOCKET, and then, on one thread and a periodic timerfd at FPS,
// sends each viewer a small header with the frame's descriptor every tick (a viewer whose socket stays
// full for a second is let go). It ends when every viewer has
// gone, or on SIGTERM.
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Platform/localsocket/SocketAddress.h"
#include "Platform/localsocket/SocketIO.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench-bare-forwarder SOCKET VIEWERS FPS\n");
        return 2;
    }
    const std::size_t viewers = std::strtoul(argv[2], nullptr, 10);
    const double fps = std::strtod(argv[3], nullptr);
    const int memory = ::memfd_create("frame", MFD_CLOEXEC);
    if (memory < 0 || ::ftruncate(memory, 1920 * 1080 * 3 / 2) != 0) return 1;
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const auto address = platform::localsocket::socketAddressIfFits(argv[1]);
    if (!address) {
        std::fprintf(stderr, "bench-bare-forwarder: the socket's path is too long\n");
        return 2;
    }
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(listener, static_cast<int>(viewers)) != 0)
        return 1;
    std::vector<int> sockets;
    while (sockets.size() < viewers) {
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) return 1;
        sockets.push_back(accepted);
    }
    ::close(listener);
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    const long period = static_cast<long>(1e9 / fps);
    itimerspec spec{};
    spec.it_interval = {period / 1'000'000'000, period % 1'000'000'000};
    spec.it_value = spec.it_interval;
    ::timerfd_settime(timer, 0, &spec, nullptr);
    for (std::uint64_t index = 0; !sockets.empty(); ++index) {
        std::uint64_t expirations = 0;
        if (::read(timer, &expirations, sizeof expirations) < 0) return 1;
        const std::uint64_t header[2] = {index, 1920ull * 1080ull * 3 / 2};
        const std::string_view bytes(reinterpret_cast<const char*>(header), sizeof header);
        const int descriptors[] = {memory};
        std::erase_if(sockets, [&](int socket) {
            if (platform::localsocket::sendAll(socket, bytes, descriptors, std::chrono::seconds(1)))
                return false;
            ::close(socket);
            return true;
        });
    }
    return 0;
}
