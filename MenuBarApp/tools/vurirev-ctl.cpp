// vurirev-ctl: sees and drives the menu-bar agent's item from a terminal, through the agent's control
// socket in the runtime folder.
//   vurirev-ctl [--name BUNDLE-ID] [--timeout SECONDS] dump | choose <number or title> | remove-item |
//               press <keys> | ping
// The timeout bounds each wait for the agent (10 s unless given).
// Prints the agent's answer; exits 0 on "ok", 1 on an error answer, 2 when the agent cannot be reached.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/menubar/ControlSocket.h"

namespace {

const char kUsage[] =
    "usage: vurirev-ctl [--name BUNDLE-ID] [--timeout SECONDS] dump | choose <item> | remove-item | "
    "press <keys> | ping\n";

}  // namespace

int main(int argc, char** argv) {
    std::string name = "T9QWX20R7B.app.quolt.voveve.menu";
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    int first = 1;
    for (; first < argc; ++first) {
        const std::string option = argv[first];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option == "--name" && first + 1 < argc) {
            name = argv[++first];
        } else if (option == "--timeout" && first + 1 < argc) {
            const int seconds = std::atoi(argv[++first]);
            if (seconds < 1 || seconds > 600) {
                std::fprintf(stderr, "vurirev-ctl: the timeout is a whole number of seconds from 1 to 600\n");
                return 2;
            }
            timeout = std::chrono::seconds(seconds);
        } else {
            break;
        }
    }
    if (first >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string request = argv[first];
    for (int i = first + 1; i < argc; ++i) request += " " + std::string(argv[i]);
    try {
        const std::string reply = menubar::control::sendRequest(name, request, timeout);
        if (reply.rfind("ok\n", 0) == 0) {
            std::fputs(reply.c_str() + 3, stdout);
            return 0;
        }
        std::fprintf(stderr, "%s\n", reply.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vurirev-ctl: cannot reach the agent %s: %s\n", name.c_str(), error.what());
        return 2;
    }
}
