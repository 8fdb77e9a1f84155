// The camera-extension program itself: it starts, publishes its camera and ends cleanly on SIGTERM and
// SIGINT.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

struct ProgramRun {
    std::string output;
    int status = -1;
};

// Starts the program, waits (bounded) until it reports its camera ready, sends `signal` and collects
// what it wrote to standard error and how it ended.
ProgramRun runUntilReadyThenSignal(int signal) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl(CAMERA_EXTENSION_PROGRAM, CAMERA_EXTENSION_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    ProgramRun run;
    bool signalled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        if (!signalled && run.output.find("Device source successfully initialized.") != std::string::npos) {
            kill(child, signal);
            signalled = true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(child, SIGKILL);
            break;
        }
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) break;  // the program ended
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    waitpid(child, &run.status, 0);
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
