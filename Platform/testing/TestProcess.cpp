#include "Platform/testing/TestProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "Platform/foundation/system/SystemWaits.h"

extern char** environ;

namespace testsupport {

namespace {

// The environment of this process with `launch`'s changes.
std::vector<std::string> childEnvironment(const Launch& launch) {
    std::vector<std::string> result;
    const auto changed = [&](const std::string& entry) {
        const auto name = entry.substr(0, entry.find('='));
        return std::any_of(launch.environment.begin(), launch.environment.end(),
                           [&](const auto& pair) { return pair.first == name; }) ||
               std::find(launch.unset.begin(), launch.unset.end(), name) != launch.unset.end();
    };
    for (char** entry = environ; *entry; ++entry) {
        if (!changed(*entry)) result.emplace_back(*entry);
    }
    for (const auto& [name, value] : launch.environment) result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> result;
    for (auto& word : words) result.push_back(word.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

TestProcess::TestProcess(Launch launch) : endSignal_(launch.endSignal) {
    int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
    if ((launch.pipeInput && ::pipe2(toChild, O_CLOEXEC) != 0) ||
        (launch.pipeOutputTo && ::pipe2(fromChild, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (launch.pipeInput) posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    if (launch.pipeOutputTo) posix_spawn_file_actions_adddup2(&actions, fromChild[1], *launch.pipeOutputTo);
    if (!launch.outputFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, launch.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    if (launch.errorToOutput) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!launch.errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, launch.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int number : launch.blockedSignals) sigaddset(&blocked, number);
    posix_spawnattr_setsigmask(&attributes, &blocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> words{launch.program};
    words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
    auto environment = childEnvironment(launch);
    auto argv = pointers(words);
    auto envp = pointers(environment);
    const bool search = launch.program.find('/') == std::string::npos;
    const int result =
        search
            ? ::posix_spawnp(&pid_, launch.program.c_str(), &actions, &attributes, argv.data(), envp.data())
            : ::posix_spawn(&pid_, launch.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (launch.pipeInput) ::close(toChild[0]);
    if (launch.pipeOutputTo) ::close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
    if (result != 0) {
        pid_ = -1;
        closeInput();
        if (output_ >= 0) ::close(output_);
        throw std::runtime_error("cannot start " + launch.program + ": " + std::strerror(result));
    }
}

TestProcess::~TestProcess() {
    if (pid_ > 0) end(endSignal_);
    closeInput();
    if (output_ >= 0) ::close(output_);
}

void TestProcess::send(const std::string& line) {
    const std::string bytes = line + "\n";
    for (std::size_t done = 0; input_ >= 0 && done < bytes.size();) {
        const ssize_t written = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

void TestProcess::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

std::optional<std::string> TestProcess::readLine(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        if (ended_ || output_ < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{output_, POLLIN, 0};
        if (::poll(&ready, 1, platform::pollTimeout(left)) <= 0) {
            if (left.count() <= 0) return std::nullopt;
            continue;
        }
        char chunk[4096];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended_ = true;
            if (buffered_.empty()) return std::nullopt;
            return std::exchange(buffered_, {});
        }
        buffered_.append(chunk, static_cast<std::size_t>(got));
    }
}

std::optional<std::string> TestProcess::tryReadLine(bool* ended) {
    if (auto line = readLine(std::chrono::milliseconds(0))) return line;
    if (ended) *ended = ended_;
    return std::nullopt;
}

bool TestProcess::waitForLine(const std::string& wanted, std::chrono::milliseconds bound) {
    while (const auto line = readLine(bound)) {
        if (*line == wanted) return true;
    }
    return false;
}

std::string TestProcess::readAll(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string all;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const auto line = readLine(left);
        if (!line) break;
        all += *line + "\n";
    }
    return all;
}

void TestProcess::signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
}

std::optional<int> TestProcess::poll() {
    if (pid_ <= 0) return status_;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    status_ = raw;
    return status_;
}

int TestProcess::wait() {
    if (pid_ <= 0) return status_;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = raw;
    return status_;
}

std::optional<int> TestProcess::waitFor(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (const auto status = poll()) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int TestProcess::end(int number) {
    if (!poll()) signal(number);
    return wait();
}

int TestProcess::exitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runToEnd(Launch launch) {
    try {
        TestProcess process(std::move(launch));
        return TestProcess::exitCode(process.wait());
    } catch (const std::runtime_error&) {
        return -1;
    }
}

}  // namespace testsupport
