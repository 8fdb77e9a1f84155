#include "MenuBarApp/tools/main-app-stub/MainAppStub.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "Common/HotKey/HotKeyStore.h"
#include "Common/XPC/XPCBaseProtocol.h"
#include "MenuBarApp/RemoteControl/RemoteControlProtocols.h"
#include "MenuBarApp/RemoteControl/RemoteControlState.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/RegularFile.h"
#include "Platform/foundation/notifications/DarwinNotifyCenter.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/Spawn.h"

namespace {

std::mutex outputMutex;

std::int64_t codeOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::PlatformError& failure) {
        return failure.code();
    } catch (const BaseError& failure) {
        return failure.errorCode();
    } catch (...) {
        return -1;
    }
}

platform::PlistValue::Bytes bytesOf(const std::string& text) {
    return platform::PlistValue::Bytes(text.begin(), text.end());
}

}  // namespace

class MainAppStub::ClientEvents : public MachServiceXPCClientDelegate {
  public:
    explicit ClientEvents(MainAppStub& stub) : stub_(stub) {}
    rt::Task<void> connectionWasInterrupted(MachServiceXPCClient&) override {
        stub_.record({{"event", "interrupted"}});
        stub_.reconnector_.start();
        co_return;
    }
    rt::Task<void> connectionWasInvalidated(MachServiceXPCClient&) override {
        stub_.record({{"event", "invalidated"}});
        co_return;
    }
    rt::Task<void> connectionDidReceiveError(MachServiceXPCClient&, std::exception_ptr error) override {
        if (!stub_.attemptFailed()) stub_.record({{"event", "error"}, {"code", codeOf(error)}});
        co_return;
    }

  private:
    MainAppStub& stub_;
};

MainAppStub::MainAppStub(Options options) : options_(std::move(options)) {
    if (!options_.recordFile.empty()) {
        std::filesystem::create_directories(options_.recordFile.parent_path());
        recordFile_ = std::fopen(options_.recordFile.c_str(), "a");
    }
    if (options_.stateJson) {
        RemoteControlState::fromJson(*options_.stateJson);  // refuses a script that does not decode
        stateData_ = *options_.stateJson;
    } else {
        stateData_ = RemoteControlState().json();
    }
    events_ = std::make_shared<ClientEvents>(*this);
}

MainAppStub::~MainAppStub() {
    disconnect();
    if (recordFile_) std::fclose(recordFile_);
}

void MainAppStub::record(nlohmann::json event) {
    const std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(outputMutex);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    if (recordFile_) {
        std::fputs(line.c_str(), recordFile_);
        std::fflush(recordFile_);
    }
}

std::shared_ptr<platform::XPCExportedObject> MainAppStub::makeExportedObject() {
    auto object = std::make_shared<platform::XPCExportedObject>();
    for (const auto command : RemoteControlledBase::allCommands()) {
        const std::string selector(RemoteControlledBase::selector(command));
        object->implement(selector,
                          [this, selector](std::vector<platform::PlistValue>, platform::XPCReplyBlock) {
                              record({{"event", "command"}, {"command", selector}});
                          });
    }
    RemoteControlledXPCProtocol::implement(
        *object, {.updatedState =
                      [this](RemoteControlledXPCProtocol::UpdatedState::Reply reply) {
                          std::string data;
                          bool held = false;
                          {
                              std::lock_guard lock(mutex_);
                              held = holdFetches_;
                              if (held) {
                                  heldFetches_.push_back(std::move(reply));
                              } else {
                                  data = stateData_;
                              }
                          }
                          record({{"event", "stateFetch"}, {"held", held}});
                          if (!held) reply(bytesOf(data));
                      },
                  .openWebApp =
                      [this](std::string name) {
                          record({{"event", "openWebApp"}, {"webApp", name}});
                      }});
    XPCBaseProtocol::implementPingWith(*object, [this](std::function<void()> reply) {
        record({{"event", "pingedByAgent"}});
        reply();
    });
    return object;
}

void MainAppStub::connect() {
    disconnect();
    auto client = std::make_shared<MachServiceXPCClient>(MachServiceXPCClient::Configuration{
        options_.serviceName, RemoteControllingXPCProtocol::protocol(),
        MachServiceXPCClient::Configuration::Export{RemoteControlledXPCProtocol::protocol(),
                                                    makeExportedObject()}});
    rt::runBlocking(rt::poolExecutor(), client->updateDelegate(events_));
    rt::runBlocking(rt::poolExecutor(), client->activate());
    {
        std::lock_guard lock(mutex_);
        client_ = client;
    }
    // The service hears of the connection with the first message: a ping opens it at once.
    auto proxy = rt::runBlocking(rt::poolExecutor(), client->proxy());
    XPCBaseProtocol::pingWith(*proxy.value, [this] { record({{"event", "connected"}}); });
}

void MainAppStub::Attempt::settle(bool value) {
    {
        std::lock_guard lock(mutex);
        if (!reached) reached = value;
    }
    settled.notify_all();
}

bool MainAppStub::reconnectOnce() {
    std::shared_ptr<MachServiceXPCClient> client;
    auto attempt = std::make_shared<Attempt>();
    {
        std::lock_guard lock(mutex_);
        client = client_;
        attempt_ = attempt;
    }
    if (!client) return true;
    try {
        auto proxy = rt::runBlocking(rt::poolExecutor(), client->proxy());
        XPCBaseProtocol::pingWith(*proxy.value, [attempt] { attempt->settle(true); });
    } catch (const std::exception&) {
        return true;  // closed or invalidated meanwhile: nothing to bring back
    }
    std::unique_lock lock(attempt->mutex);
    attempt->settled.wait_for(lock, std::chrono::seconds(1), [&] { return attempt->reached.has_value(); });
    if (!attempt->reached.value_or(false)) return false;
    lock.unlock();
    record({{"event", "connected"}, {"again", true}});
    return true;
}

bool MainAppStub::attemptFailed() {
    if (!reconnector_.trying()) return false;
    std::shared_ptr<Attempt> attempt;
    {
        std::lock_guard lock(mutex_);
        attempt = attempt_;
    }
    if (attempt) attempt->settle(false);
    return true;
}

void MainAppStub::disconnect() {
    reconnector_.stop();
    std::shared_ptr<MachServiceXPCClient> client;
    {
        std::lock_guard lock(mutex_);
        client.swap(client_);
    }
    if (client) rt::runBlocking(rt::poolExecutor(), client->close());
}

std::optional<std::string> MainAppStub::push(std::string bytes) {
    std::shared_ptr<MachServiceXPCClient> client;
    {
        std::lock_guard lock(mutex_);
        client = client_;
    }
    if (!client) return "not connected";
    auto proxy = rt::runBlocking(rt::poolExecutor(), client->proxy());
    RemoteControllingBase::UpdateWith::send(*proxy.value, bytesOf(bytes));
    return std::nullopt;
}

bool MainAppStub::execute(const std::string& line) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb.empty()) return true;
    if (verb == "quit") return false;
    std::optional<std::string> failure;
    try {
        failure = runCommand(verb, argument);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    record({{"event", "reply"}, {"to", verb}, {"result", failure ? "error: " + *failure : "ok"}});
    return true;
}

std::optional<std::string> MainAppStub::runCommand(const std::string& verb, const std::string& argument) {
    if (verb == "state" || verb == "state-file") {
        std::string text = argument;
        if (verb == "state-file") {
            if (platform::readRegularFile(argument, text) != 0) return "cannot read " + argument;
        }
        RemoteControlState::fromJson(text);
        std::lock_guard lock(mutex_);
        stateData_ = text;
        return std::nullopt;
    }
    if (verb == "state-raw") {
        std::lock_guard lock(mutex_);
        stateData_ = argument;
        return std::nullopt;
    }
    if (verb == "hold-fetches") {
        std::vector<RemoteControlledXPCProtocol::UpdatedState::Reply> held;
        std::string data;
        {
            std::lock_guard lock(mutex_);
            holdFetches_ = argument == "on";
            if (!holdFetches_) held.swap(heldFetches_);
            data = stateData_;
        }
        for (auto& reply : held) reply(bytesOf(data));
        return std::nullopt;
    }
    if (verb == "drop-fetches") {
        std::vector<RemoteControlledXPCProtocol::UpdatedState::Reply> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(heldFetches_);
        }
        return std::nullopt;  // dropping the blocks answers the agent with an error
    }
    if (verb == "push") {
        std::string data;
        {
            std::lock_guard lock(mutex_);
            data = stateData_;
        }
        return push(data);
    }
    if (verb == "push-raw") return push(argument);
    if (verb == "ping" || verb == "version") {
        std::shared_ptr<MachServiceXPCClient> client;
        {
            std::lock_guard lock(mutex_);
            client = client_;
        }
        if (!client) return "not connected";
        auto proxy = rt::runBlocking(rt::poolExecutor(), client->proxy());
        if (verb == "ping") {
            XPCBaseProtocol::pingWith(*proxy.value, [this] { record({{"event", "pong"}}); });
        } else {
            RemoteControllingBase::Version::send(*proxy.value, [this](std::string version) {
                record({{"event", "version"}, {"version", version}});
            });
        }
        return std::nullopt;
    }
    if (verb == "connect") {
        connect();
        return std::nullopt;
    }
    if (verb == "disconnect") {
        disconnect();
        return std::nullopt;
    }
    if (verb == "hotkeys") {
        HotKeyStore::setRegistrations(HotKeyRegistrations::decode(argument));
        return std::nullopt;
    }
    if (verb == "hotkeys-default") {
        HotKeyStore::setRegistrations(HotKeyRegistrations::defaultList());
        return std::nullopt;
    }
    if (verb == "menu-bar-icon") {
        if (argument != "true" && argument != "false") return "expected true or false";
        HotKeyStore::setShowsMenuBarIcon(argument == "true");
        return std::nullopt;
    }
    if (verb == "suite") {
        const auto space = argument.find(' ');
        if (space == std::string::npos) return "expected a key and a JSON value";
        const auto value = nlohmann::json::parse(argument.substr(space + 1), nullptr, false);
        if (value.is_discarded()) return "the value is not JSON";
        if (!HotKeyStore::sharedUserDefaults().set(argument.substr(0, space),
                                                   platform::PlistValue::fromJson(value)))
            return "the suite refused the value";
        return std::nullopt;
    }
    if (verb == "notify") {
        const std::map<std::string, std::string_view> names{
            {"changed", HotKeyStore::changedNotificationName},
            {"suspend", HotKeyStore::suspendListeningNotificationName},
            {"resume", HotKeyStore::resumeListeningNotificationName},
            {"icon", HotKeyStore::menuBarIconVisibilityChangedNotificationName}};
        const auto found = names.find(argument);
        if (found == names.end()) return "expected changed, suspend, resume or icon";
        platform::DarwinNotifyCenter::shared().postNotification(found->second);
        return std::nullopt;
    }
    return "unknown command " + verb;
}
