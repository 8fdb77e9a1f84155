// TestProcess: a program started by a test as a process of its own (posix_spawn, never a shell): its
// arguments, a few environment variables of its own, its standard streams connected to the test (pipes) or
// to files, and its end (a signal, then waited for). Every test that runs another program starts it here.
// Threading: test thread only (one thread uses one process object).
// Lifetime: the process runs until end(), wait() or the object's destruction, which sends `endSignal` and
// waits, so no test leaves a child behind.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct Launch {
    std::string program;                 // a path, or a name looked up on PATH when it holds no '/'
    std::vector<std::string> arguments;  // after the program's name
    // Set (or replaced) in the child only; the names in `unset` are removed from its environment.
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> unset;
    bool pipeInput = false;            // the test writes the child's standard input (send())
    std::optional<int> pipeOutputTo;   // the child's descriptor (1, or 3 for a report pipe) the test reads
    std::filesystem::path outputFile;  // otherwise standard output goes here (made 0600) when set
    std::filesystem::path errorFile;   // standard error goes here when set ("/dev/null" drops it)
    bool errorToOutput = false;        // standard error joins standard output
    int endSignal = SIGKILL;           // what the destructor sends
    std::vector<int> blockedSignals;   // held from the child's start, as if it blocked them first thing
};

class TestProcess {
  public:
    // Starts the program. Throws std::runtime_error (with the system's error) when it cannot start.
    explicit TestProcess(Launch launch);
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes `line` and a line feed to the child's input.
    void send(const std::string& line);
    void closeInput();
    // The next line of the piped output without its line feed; absent when the child closed it or said
    // nothing within `bound` (a safety net, never a timing).
    std::optional<std::string> readLine(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // The next line if one is there now; `ended` tells whether the child closed its output.
    std::optional<std::string> tryReadLine(bool* ended = nullptr);
    // Reads lines until `wanted` comes; false when the output ended or no line came within `bound`.
    bool waitForLine(const std::string& wanted, std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Everything the child writes to its piped output until it closes it (bounded).
    std::string readAll(std::chrono::milliseconds bound = std::chrono::seconds(20));

    void signal(int number);
    // The raw wait status once the child ended, without waiting; absent while it runs.
    std::optional<int> poll();
    // Waits for the child's end; its raw wait status.
    int wait();
    // Waits at most `bound` for the child's end; its raw wait status, or absent while it still runs.
    std::optional<int> waitFor(std::chrono::milliseconds bound);
    // Sends `number` (unless the child already ended) and waits; the raw wait status.
    int end(int number = SIGTERM);

    // The exit code of a raw wait status, or -1 when the process did not exit normally.
    static int exitCode(int status);

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    int input_ = -1;
    int output_ = -1;
    int endSignal_ = SIGKILL;
    std::string buffered_;
    bool ended_ = false;
};

// Runs the program to its end and returns its exit code (-1 when it could not start or did not exit).
int runToEnd(Launch launch);

}  // namespace testsupport
