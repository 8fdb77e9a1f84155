// vurirev-menubar: the menu-bar agent.
#include "MenuBarApp/App/VistrelMenuBarAppMain.h"

int main(int argc, char** argv) {
    return VistrelMenuBarAppMain::main(argc, argv);
}
