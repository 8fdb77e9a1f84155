// The helper program's entry: sets up the sandbox and the browser layer, decides the process's role
// from the command line ("type" switch), makes the application object of the role (none for the
// browser, ClientAppRenderer for "renderer", ClientAppOther for anything else) and hands the process
// to the browser layer, whose result is the exit code. A sandbox or library failure gives 1.
// Threading: the process's main thread. Lifetime: everything it makes is gone when it returns.
#pragma once

namespace client {

int HelperMain(int argc, char** argv);

}  // namespace client
