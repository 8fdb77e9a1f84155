// The camera-extension program itself: it starts, publishes its camera and ends cleanly on SIGTERM and
// SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Platform/testing/TestProcess.h"

namespace {

struct ProgramRun {
    std::string output;
    int status = -1;
};

// Starts the program, waits (bounded) until it reports its camera ready, sends `signal` and collects
// what it wrote to standard error and how it ended.
ProgramRun runUntilReadyThenSignal(int signal) {
    testsupport::TestProcess program({.program = CAMERA_EXTENSION_PROGRAM, .pipeOutputTo = STDERR_FILENO});
    ProgramRun run;
    bool signalled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            program.signal(SIGKILL);
            break;
        }
        const auto line = program.readLine(left);
        if (!line) break;  // the program ended
        run.output += *line + "\n";
        if (!signalled && line->find("Device source successfully initialized.") != std::string::npos) {
            program.signal(signal);
            signalled = true;
        }
    }
    run.status = program.wait();
    return run;
}

}  // namespace

TEST(CameraExtensionProgram, RunsUntilAskedToStopAndEndsCleanly) {
    for (const int signal : {SIGTERM, SIGINT}) {
        const ProgramRun run = runUntilReadyThenSignal(signal);
        EXPECT_NE(run.output.find("Landing page initialized."), std::string::npos) << run.output;
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    }
}
