#include "Common/tests/XPCHostilePeers.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <thread>

#include "Platform/xpc/XPCEndpoint.h"
#include "Platform/xpc/XPCWire.h"

namespace xpcping {
namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string helloFor(const std::string& service) {
    platform::xpcwire::Frame hello;
    hello.kind = platform::xpcwire::FrameKind::hello;
    hello.text = service;
    return platform::xpcwire::encodeFrame(hello);
}

bool writeFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// The answer's kind (accepted 2, refused 3) from the first frame, 0 when the service closed first.
char readAnswer(int fd) {
    char answer[5] = {0, 0, 0, 0, 0};
    std::size_t have = 0;
    while (have < sizeof answer) {
        const ssize_t got = ::read(fd, answer + have, sizeof answer - have);
        if (got < 0 && errno == EAGAIN) {
            ::usleep(1000);
            continue;
        }
        if (got <= 0) return 0;
        have += static_cast<std::size_t>(got);
    }
    return answer[4];
}

}  // namespace

static int impostorInNamespaces(const std::string& service, const std::string& allowedExecutable) {
    auto socket = platform::xpcendpoint::connect(service);
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) {
        say(std::string("unsupported unshare: ") + std::strerror(errno));
        return 0;
    }
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        say(std::string("unsupported id maps: ") + std::strerror(errno));
        return 0;
    }
    int result[2];
    if (::pipe(result) != 0) return 1;
    const pid_t first = ::fork();  // the namespace's first process
    if (first < 0) return 1;
    if (first == 0) {
        ::close(result[0]);
        int started[2];
        if (::pipe2(started, O_CLOEXEC) != 0) ::_exit(3);
        const pid_t allowed = ::fork();
        if (allowed == 0) {
            char* argv[] = {const_cast<char*>(allowedExecutable.c_str()), const_cast<char*>("idle"),
                            const_cast<char*>("-"), nullptr};
            ::execv(allowedExecutable.c_str(), argv);
            ::_exit(4);
        }
        ::close(started[1]);
        char none;
        (void)::read(started[0], &none, 1);  // ends at the exec
        // The hello, stamped with the pid of the allowed executable's process (as this namespace counts).
        const std::string hello = helloFor(service);
        iovec data{const_cast<char*>(hello.data()), hello.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_CREDENTIALS;
        header->cmsg_len = CMSG_LEN(sizeof(ucred));
        const ucred stamp{allowed, 0, 0};
        std::memcpy(CMSG_DATA(header), &stamp, sizeof stamp);
        char kind = 0;
        if (::sendmsg(socket.get(), &message, MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())) {
            kind = readAnswer(socket.get());
        } else {
            kind = 'E';
        }
        (void)::write(result[1], &kind, 1);
        ::kill(allowed, SIGKILL);
        ::waitpid(allowed, nullptr, 0);
        ::_exit(0);
    }
    ::close(result[1]);
    char kind = 0;
    const bool got = ::read(result[0], &kind, 1) == 1;
    ::waitpid(first, nullptr, 0);
    if (!got || kind == 'E') {
        say("unsupported stamp");
        return 0;
    }
    say(kind == 2 ? "accepted" : kind == 3 ? "refused" : "closed");
    return 0;
}

void nsImpostor(const std::string& service, const std::string& allowedExecutable) {
    const int status = impostorInNamespaces(service, allowedExecutable);
    // Ends here: a leak checker cannot stop this process's threads from inside a user namespace of its own.
    std::fflush(stdout);
    ::_exit(status);
}

int helloFlood(const std::string& service) {
    const std::string hello = helloFor(service);
    std::atomic<bool> done{false};
    std::atomic<long> sent{0};
    std::thread flooder([&] {
        std::deque<platform::localsocket::FileDescriptor> open;  // a few in flight, the oldest let go
        while (!done) {
            try {
                auto socket = platform::xpcendpoint::connect(service);
                if (::send(socket.get(), hello.data(), hello.size(), MSG_NOSIGNAL) > 0 && sent++ == 0)
                    say("flooding");
                open.push_back(std::move(socket));
                if (open.size() > 16) open.pop_front();
            } catch (const std::exception&) {
                ::usleep(200);
            }
        }
    });
    for (std::string line; std::getline(std::cin, line);) {
    }
    done = true;
    flooder.join();
    say("sent " + std::to_string(sent.load()));
    return 0;
}

}  // namespace xpcping
