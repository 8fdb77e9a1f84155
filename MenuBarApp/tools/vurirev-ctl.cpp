// vurirev-ctl: sees and drives the menu-bar agent's item from a terminal, through the agent's control
// socket in the runtime folder (`vurirev-ctl --help`). Prints the agent's answer; exits 0 on "ok", 1 on an
// error answer, 2 for a wrong command line, 3 when the agent cannot be reached (one sentence saying why and
// what to do; --verbose adds the full error).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine/ToolCommandLine.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/menubar/ControlSocket.h"

namespace {

constexpr int kUnreachable = 3;

// What failed when the agent could not be reached, and what to do, as one sentence.
std::string unreachableSentence(const std::exception& error, const std::string& name, int seconds) {
    // The cast gives null for an exception of another type. That, or a platform error from another
    // domain, leaves the code at 0, which matches no case below and gets the general sentence. The
    // domain test matters because codes of other domains may equal an errno value by chance.
    const auto* platformError = dynamic_cast<const platform::PlatformError*>(&error);
    const auto code = platformError && platformError->domain() == platform::kNSPOSIXErrorDomain
                          ? platformError->code()
                          : std::int64_t{0};
    switch (code) {
        case ENOENT:
        case ECONNREFUSED:
            return "the agent " + name + " is not running; start the menu-bar agent and try again.";
        case EPERM:
        case EACCES:
            return "the control socket of the agent " + name +
                   " is not this user's; run vurirev-ctl as the user the agent runs as.";
        case EPIPE:
        case EPROTO:
        case EAGAIN:
        case ETIMEDOUT:
            // The seconds serve only the wording here; the waiting itself is done in sendRequest.
            return "the agent " + name + " did not answer within " + std::to_string(seconds) +
                   " s; try again, or give it longer with --timeout.";
        default:
            return "cannot reach the agent " + name + "; --verbose shows why.";
    }
}

}  // namespace

int main(int argc, char** argv) {
    tool::ToolCommandLine commandLine({
        .name = "vurirev-ctl",
        .purpose =
            "Sees and drives the menu-bar agent's item from a terminal, through the agent's control socket "
            "in the runtime folder: prints its menu, chooses an item, presses a hot key.",
        .synopsis =
            "[--name BUNDLE-ID] [--timeout SECONDS] dump | choose ITEM | remove-item | press KEYS | ping",
        .example = "vurirev-ctl dump                   the agent's menu, one line an item\n"
                   "vurirev-ctl choose \"Disable Look\"   chooses the item by its title (or number)\n"
                   "vurirev-ctl press cmd+shift+7      presses a hot key",
        .exitStatus =
            "0 when the agent answers \"ok\", 1 on its error answer, 2 for a wrong command line, 3 when the "
            "agent cannot be reached",
    });
    auto& app = commandLine.app();
    // The default must be set before the option is declared, since the help text is put together
    // from it on the next line.
    std::string name = "T9QWX20R7B.app.quolt.voveve.menu";
    app.add_option("--name", name, "The agent's bundle identifier (default " + name + ")");
    int seconds = 10;
    app.add_option("--timeout", seconds,
                   "How long to wait for the agent at each step, in seconds (default 10)")
        ->check(tool::within(1, 600));
    // Exactly one subcommand must be given; the front() call that builds the request relies on it.
    app.require_subcommand(1);
    // Lets --name and --timeout also stand after the subcommand, as in "ping --timeout 5".
    app.fallthrough();
    app.add_subcommand("dump", "Prints the agent's menu-bar item and its menu");
    // A vector, so that a title typed without quotes arrives as several words instead of being
    // refused.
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
    commandLine.addVerboseFlag();
    // A value here means the run ends now with that exit status. The variables bound above hold
    // the user's choices only after this call.
    if (const auto code = commandLine.parse(argc, argv)) return *code;
    // The name is checked before any request is sent, so a bad one counts as a wrong command line
    // (2) and not as an unreachable agent (3).
    if (const auto refusal = menubar::control::nameRefusal(name))
        return commandLine.misuse("--name " + name + ": " + *refusal);

    // The request is the subcommand's name and its arguments, joined by single spaces: choose with
    // the words Disable and Look becomes "choose Disable Look". Item and keys belong to different
    // subcommands, so at most one of them adds text.
    std::string request = app.get_subcommands().front()->get_name();
    for (const auto& word : item) request += " " + word;
    if (!keys.empty()) request += " " + keys;
    try {
        const std::string reply = menubar::control::sendRequest(name, request, std::chrono::seconds(seconds));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The line break is part of the prefix: a reply starting with "okay" is an error
        // answer.
        if (reply.rfind("ok\n", 0) == 0) {
            if (request == "ping") {
                std::printf("the agent %s answers\n", name.c_str());
            } else {
                // Skips the three characters of "ok" and its line break. The text goes out through
                // fputs, so a percent sign in a menu title is printed as it is.
                std::fputs(reply.c_str() + 3, stdout);
            }
            return 0;
        }
        std::fprintf(stderr, "%s\n", reply.c_str());
        return 1;
    } catch (const std::exception& error) {
        return commandLine.fail(unreachableSentence(error, name, seconds), error.what(), kUnreachable);
    }
}
