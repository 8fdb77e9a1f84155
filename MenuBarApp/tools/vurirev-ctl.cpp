// vurirev-ctl: sees and drives the menu-bar agent's item from a terminal, through the agent's control
<<<<<<< HEAD
// socket in the runtime folder.
//   vurirev-ctl [--name BUNDLE-ID] [--timeout SECONDS] dump | choose <number or title> | remove-item |
//               press <keys> | ping
// The timeout bounds each wait for the agent (10 s unless given).
// Prints the agent's answer; exits 0 on "ok", 1 on an error answer, 2 when the agent cannot be reached.
#include <chrono>
=======
// socket in the runtime folder (`vurirev-ctl --help`). Prints the agent's answer; exits 0 on "ok", 1 on an
// error answer, 2 for a wrong command line, 3 when the agent cannot be reached.
>>>>>>> main
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine/ToolCommandLine.h"
#include "Platform/menubar/ControlSocket.h"

namespace {
<<<<<<< HEAD

const char kUsage[] =
    "usage: vurirev-ctl [--name BUNDLE-ID] [--timeout SECONDS] dump | choose <item> | remove-item | "
    "press <keys> | ping\n";

=======
constexpr int kUnreachable = 3;
>>>>>>> main
}  // namespace

int main(int argc, char** argv) {
    tool::ToolCommandLine commandLine({
        .name = "vurirev-ctl",
        .purpose =
            "Sees and drives the menu-bar agent's item from a terminal, through the agent's control socket "
            "in the runtime folder: prints its menu, chooses an item, presses a hot key.",
        .synopsis = "[--name BUNDLE-ID] dump | choose ITEM | remove-item | press KEYS | ping",
        .example = "vurirev-ctl dump                   the agent's menu, one line an item\n"
                   "vurirev-ctl choose \"Disable Look\"   chooses the item by its title (or number)\n"
                   "vurirev-ctl press cmd+shift+7      presses a hot key",
        .exitStatus =
            "0 when the agent answers \"ok\", 1 on its error answer, 2 for a wrong command line, 3 when the "
            "agent cannot be reached",
    });
    auto& app = commandLine.app();
    std::string name = "T9QWX20R7B.app.quolt.voveve.menu";
<<<<<<< HEAD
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
=======
    app.add_option("--name", name, "The agent's bundle identifier (default " + name + ")");
    app.require_subcommand(1);
    app.fallthrough();
    app.add_subcommand("dump", "Prints the agent's menu-bar item and its menu");
    std::vector<std::string> item;
    app.add_subcommand("choose", "Chooses a menu item by its number or its title")
        ->add_option("ITEM", item, "The item's number or title (several words are one title)")
        ->required();
    app.add_subcommand("remove-item", "Takes the item out of the menu bar");
    std::string keys;
    app.add_subcommand("press", "Presses a hot key")
        ->add_option("KEYS", keys, "The key combination, such as cmd+shift+2")
        ->required();
    app.add_subcommand("ping", "Says whether the agent answers");
    if (const auto code = commandLine.parse(argc, argv)) return *code;

    std::string request = app.get_subcommands().front()->get_name();
    for (const auto& word : item) request += " " + word;
    if (!keys.empty()) request += " " + keys;
>>>>>>> main
    try {
        const std::string reply = menubar::control::sendRequest(name, request, timeout);
        if (reply.rfind("ok\n", 0) == 0) {
            if (request == "ping") {
                std::printf("the agent %s answers\n", name.c_str());
            } else {
                std::fputs(reply.c_str() + 3, stdout);
            }
            return 0;
        }
        std::fprintf(stderr, "%s\n", reply.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vurirev-ctl: cannot reach the agent %s: %s\n", name.c_str(), error.what());
        return kUnreachable;
    }
}
