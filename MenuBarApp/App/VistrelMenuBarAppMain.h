// VistrelMenuBarAppMain: the agent's entry. Reaches cameras of other processes through the camera
// transport, adopts the shared interface language, creates the application
// (model, menu-bar item), serves the menu bar's control socket under the agent's bundle identifier, and runs
// the main run loop until SIGTERM or SIGINT, after which it lets the logger finish its lines and returns.
// Threading: the calling thread becomes the main thread. Lifetime: everything it makes ends with it.
#pragma once

struct VistrelMenuBarAppMain {
    static int main(int argc, char** argv);
};
