// vurirev-ctl: sees and drives the menu-bar agent's item from a terminal, through the agent's control
// socket in the runtime folder.
//   vurirev-ctl [--name BUNDLE-ID] dump | choose <number or title> | remove-item | press <keys> | ping
// Prints the agent's answer; exits 0 on "ok", 1 on an error answer, 2 when the agent cannot be reached.
#include <cstdio>
#include <string>

#include "Platform/menubar/ControlSocket.h"

int main(int argc, char** argv) {
    std::string name = "T9QWX20R7B.app.quolt.voveve.menu";
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--name") {
        name = argv[2];
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr,
                     "usage: vurirev-ctl [--name BUNDLE-ID] dump | choose <item> | remove-item | "
                     "press <keys> | ping\n");
        return 2;
    }
    std::string request = argv[first];
    for (int i = first + 1; i < argc; ++i) request += " " + std::string(argv[i]);
    try {
        const std::string reply = menubar::control::sendRequest(name, request);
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
