// Test support for the remote control: a logger that keeps each line as the log file would show its
// message (an error line as prefix, ": " and the error's one-line description), the main application's
// stand-in (main-app-stub) as a child process whose JSON event lines the test reads, and a fixture with a
// platform sandbox, virtual time, the recording logger and a remote-control link on a service of its own.
// Threading: test thread only (the logger may be called from any thread).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Common/tests/XPCTestSupport.h"
#include "MenuBarApp/Logger/Logger.h"
#include "MenuBarApp/RemoteControl/RemoteControlLink.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/tests/PlatformTestSupport.h"

namespace rctest {

struct LogLine {
    std::string text;
    LogLevel level;
    bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << "[" << static_cast<int>(line.level) << "] " << line.text;
}

class LineLogger : public LoggerProtocol {
  public:
    void logMessage(std::string message, LogLevel level, LoggerTargets, std::optional<std::string>,
                    SourceLocation) override {
        add({std::move(message), level});
    }
    void logError(platform::PlatformError error, std::optional<std::string> prefix, LogLevel level,
                  LoggerTargets, std::optional<std::string>, Tags, Fingerprint, SourceLocation) override {
        add({(prefix ? *prefix + ": " : std::string()) + error.description(), level});
    }
    std::vector<LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const auto& line : lines()) result.push_back(line.text);
        return result;
    }
    // Lines from `from` on whose text starts with `prefix`.
    std::size_t count(const std::string& prefix) const {
        const auto all = texts();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const std::string& text) { return text.starts_with(prefix); }));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  private:
    void add(LogLine line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

inline std::string stubPath() {
    return MAIN_APP_STUB_PATH;
}

// A state as the main application would send it.
inline RemoteControlState stateWith(std::vector<WebApp::WebAppType> apps,
                                    std::optional<RemoteControlState::ScreenRecorderState> recorder) {
    RemoteControlState state;
    state.webApps = std::move(apps);
    state.screenRecorderState = recorder;
    state.virtualCameraIsAvailable = true;
    return state;
}

// main-app-stub as a child process; every line it prints is one JSON event.
class Stub {
  public:
    Stub(const std::string& service, std::vector<std::string> arguments,
         const std::string& executable = stubPath()) {
        arguments.insert(arguments.begin(), {"--service", service});
        process_ = std::make_unique<xpctest::PeerProcess>(executable, std::move(arguments));
    }
    void send(const std::string& line) { process_->send(line); }
    void kill() { process_->kill(); }
    pid_t pid() const { return process_->pid(); }
    xpctest::PeerProcess& process() { return *process_; }
    // Events read while waiting for a command's reply, handed out again before new ones.
    std::deque<nlohmann::json> backlog;

  private:
    std::unique_ptr<xpctest::PeerProcess> process_;
};

class RemoteControlFixture : public testing::Test {
  protected:
    RemoteControlFixture() { ::unsetenv("DISPLAY"); }
    void SetUp() override {
        RemoteControlLink::Configuration configuration;
        configuration.serviceName = service_;
        configuration.bundleVersion = "1234";
        configuration.allowedExecutable = allowedExecutable();
        if (recordLaunches()) {
            configuration.launchRecorder = [this](std::vector<platform::UrlQueryItem> items) {
                launches_.push_back(std::move(items));
            };
        }
        link_ = RemoteControlLink::make(std::move(configuration));
        link_->activate();
    }
    // The listener lives while it holds a connection, whose queue runs on this test's environment: once the
    // stand-ins are gone their connections end, and the listener with them, before the environment goes.
    void TearDown() override {
        stubs_.clear();
        std::weak_ptr<RemoteControlLink> weak = link_;
        std::weak_ptr<MachServiceXPCService> service = link_->mainAppProxy().service().shared_from_this();
        link_.reset();
        EXPECT_TRUE(env_.runUntil([&] { return weak.expired() && service.expired(); }));
        env_.runUntilIdle();
    }
    virtual std::optional<std::string> allowedExecutable() const { return std::nullopt; }
    virtual bool recordLaunches() const { return true; }

    Stub& startStub(std::vector<std::string> arguments = {}, const std::string& executable = stubPath()) {
        arguments.push_back("--record");
        arguments.push_back(
            (sandbox_.root() / ("stub-" + std::to_string(stubs_.size()) + ".jsonl")).string());
        arguments.push_back("--control");
        arguments.push_back(
            (sandbox_.root() / ("control-" + std::to_string(stubs_.size()) + ".sock")).string());
        stubs_.push_back(std::make_unique<Stub>(service_, std::move(arguments), executable));
        return *stubs_.back();
    }

    // The stub's next event, driving this side's work meanwhile.
    std::optional<nlohmann::json> eventFrom(Stub& stub) {
        if (!stub.backlog.empty()) {
            auto event = std::move(stub.backlog.front());
            stub.backlog.pop_front();
            return event;
        }
        std::optional<std::string> line;
        bool ended = false;
        env_.runUntil([&] { return (line = stub.process().tryReadLine(&ended)) || ended; });
        if (!line) return std::nullopt;
        auto parsed = nlohmann::json::parse(*line, nullptr, false);
        if (parsed.is_discarded()) return nlohmann::json{{"event", "unparsed"}, {"line", *line}};
        return parsed;
    }
    // Reads events until one has "event" == `name` (and, when given, `key` == `value`); the events before it
    // are appended to `skipped` when given.
    std::optional<nlohmann::json> waitForEvent(Stub& stub, const std::string& name,
                                               std::vector<nlohmann::json>* skipped = nullptr) {
        while (auto event = eventFrom(stub)) {
            if (event->value("event", "") == name) return event;
            if (skipped) skipped->push_back(*event);
        }
        return std::nullopt;
    }
    // Waits for a fetch the stub keeps unanswered (an earlier, answered fetch may still be queued).
    bool waitForHeldFetch(Stub& stub) {
        while (auto event = waitForEvent(stub, "stateFetch")) {
            if (event->value("held", false)) return true;
        }
        return false;
    }
    // Sends a control command and waits for its reply; true when it succeeded.
    bool command(Stub& stub, const std::string& line) {
        stub.send(line);
        std::vector<nlohmann::json> before;
        const auto reply = waitForEvent(stub, "reply", &before);
        stub.backlog.insert(stub.backlog.begin(), before.begin(), before.end());
        return reply && reply->value("result", "") == "ok";
    }
    bool waitForLog(const std::string& prefix, std::size_t count = 1) {
        return env_.runUntil([&] { return logger_.count(prefix) >= count; });
    }
    // The commands the stub received up to the agent's next ping, which the link sends now.
    std::vector<std::string> commandsUntilPing(Stub& stub) {
        const auto proxy = link_->mainAppProxy().proxy();
        proxy.ping([] {});
        std::vector<nlohmann::json> before;
        waitForEvent(stub, "pingedByAgent", &before);
        std::vector<std::string> commands;
        for (const auto& event : before) {
            if (event.value("event", "") == "command") commands.push_back(event.value("command", ""));
        }
        return commands;
    }
    // Waits until the stub is served and the fetch that follows acceptance has ended.
    bool waitUntilServed(Stub& stub) {
        std::vector<nlohmann::json> skipped;
        if (!waitForEvent(stub, "connected", &skipped)) {
            ADD_FAILURE() << "not connected; the stub said " << testing::PrintToString(skipped)
                          << "; the agent logged " << testing::PrintToString(logger_.texts());
            return false;
        }
        return waitForLog("Proxy accepted connection.") &&
               env_.runUntil([&] { return link_->remoteControlState().has_value(); });
    }

    testsupport::PlatformSandbox sandbox_;
    rt::TaskEnvironment env_;
    LineLogger logger_;
    ScopedLoggerReplacement loggerReplacement_{logger_};
    std::string service_ = "app.quolt.test.remote-control";
    std::shared_ptr<RemoteControlLink> link_;
    std::vector<std::vector<platform::UrlQueryItem>> launches_;
    std::vector<std::unique_ptr<Stub>> stubs_;
};

}  // namespace rctest
