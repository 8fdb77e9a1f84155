// socket-flood: a hostile peer of a local listener, for tests. Opens COUNT connections to the socket at PATH
// and never says a word on them; with --trickle one more connection sends one byte every 1.5 s, never a
// whole message (a 4-byte length of 64, then "x"s). Prints "flooding N" (the connections it holds) once they
// are open and keeps them until its standard input ends (or it is killed). Connections the listener drops are
// not made again.
//   socket-flood PATH COUNT [--trickle]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/foundation/system/SystemWaits.h"
#include "Platform/localsocket/SocketBinding.h"

namespace ls = platform::localsocket;

// How often the trickler sends its next byte.
constexpr std::chrono::milliseconds kTrickleInterval{1500};

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::printf("usage: socket-flood PATH COUNT [--trickle]\n");
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: socket-flood PATH COUNT [--trickle]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int count = std::atoi(argv[2]);
    const bool trickle = argc > 3 && std::string(argv[3]) == "--trickle";
    std::vector<ls::FileDescriptor> silent;
    for (int i = 0; i < count; ++i) {
        try {
            silent.push_back(ls::connectLocalSocket(path));
        } catch (const std::exception&) {
            // A full backlog: this one is not held.
        }
    }
    ls::FileDescriptor trickler;
    if (trickle) {
        try {
            trickler = ls::connectLocalSocket(path);
        } catch (const std::exception&) {
        }
    }
    static const char kHeader[] = {'\x40', '\0', '\0', '\0'};
    std::size_t sent = 0;
    std::printf("flooding %zu\n", silent.size());
    std::fflush(stdout);
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, platform::pollTimeout(kTrickleInterval)) > 0) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0) return 0;
        }
        // A length of 64 (a frame's header), then one byte at a time: never a whole message in time.
        const char byte = sent < sizeof kHeader ? kHeader[sent] : 'x';
        if (trickler && ::send(trickler.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++sent;
    }
}
