// vurirev-menubar: the menu-bar agent (`vurirev-menubar --help`).
#include "CommandLine/ToolCommandLine.h"
#include "MenuBarApp/App/VistrelMenuBarAppMain.h"

int main(int argc, char** argv) {
    // The agent takes no options: its command line is read only when there is one (--help, --version, or
    // a mistake to say), so a normal start builds no parser.
    if (argc > 1) {
        tool::ToolCommandLine commandLine({
            .name = "vurirev-menubar",
            .purpose =
                "The menu-bar agent: the menu-bar item and its menu, the hot keys, the link with the main "
                "application, the camera's viewers and auto-launch, the log file. It runs until Ctrl-C "
                "(SIGINT) or SIGTERM; vurirev-ctl sees and drives its menu. It takes no options.",
            .synopsis = "",
            .example = "vurirev-menubar &      then: vurirev-ctl dump",
        });
        if (const auto code = commandLine.parse(argc, argv)) return *code;
    }
    return VistrelMenuBarAppMain::main(argc, argv);
}
