// MainAppStub: the main application's stand-in. It connects to the agent's Mach service with the Common
// library's XPC client, exports RemoteControlledXPCProtocol, answers state fetches with a scripted
// RemoteControlState, pushes states with updateWith:, records every command, web-application request,
// ping and connection event it sees, receives the "quolt-hybrid" deep links, and writes the application-
// group suite and posts the hot-key notifications on request.
//
// Events are JSON objects, one per line, written to standard output and appended to the record file:
//   {"event":"command","command":"<selector>"}        a RemoteControlledBase command arrived
//   {"event":"stateFetch","held":false}               the agent asked for the state (answered unless held)
//   {"event":"openWebApp","webApp":"<raw value>"}
//   {"event":"pingedByAgent"}                           the agent's pingWith: (answered)
//   {"event":"deepLink","url":"<url>","via":"launch"|"socket"}
//   {"event":"connected"} {"event":"interrupted"} {"event":"invalidated"} {"event":"error","code":<n>}
//   {"event":"connected","again":true}                 reached the agent again after an interruption
//
// After an interruption (the agent went away) it reconnects by itself, as the main application does: it
// pings the agent's service every Reconnector::kPause until the agent answers ("connected" again); the
// failures of those pings are not reported.
//   {"event":"pong"} {"event":"version","version":"<text>"}   answers to our ping and version questions
//   {"event":"reply","to":"<command>","result":"ok"|"error: <why>"}   the outcome of every control command
//
// Control commands (one per line, on standard input or on the control socket):
//   state <json>            the scripted state (must decode as a RemoteControlState)
//   state-file <path>       the same, read from a file (at most 64 KiB)
//   state-raw <text>        answer fetches with these bytes as they are (for undecodable data)
//   hold-fetches on|off     keep fetch replies unanswered (off answers the held ones)
//   drop-fetches            drop the held replies unanswered (the agent's proxy then hears an error)
//   push | push-raw <text>  updateWith: with the scripted state, or with the given bytes
//   ping | version          pingWith: / versionWithCompletionHandler: to the agent
//   connect | disconnect    open a new connection to the agent / close the current one
//   hotkeys <json> | hotkeys-default   store registrations in the group suite (posts hotkeysDidChange)
//   menu-bar-icon true|false           store "showMenuBarIcon" (posts its notification)
//   suite <key> <json>                 store any value in the group suite
//   notify changed|suspend|resume|icon post one of the notifications
//   quit
//
// Threading: exported methods and connection events arrive on the connection's queue; control commands on
// the caller's thread; every shared field is guarded by one mutex and output lines are written whole.
// Lifetime: one per program run.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Common/XPC/MachServiceXPCClient.h"
#include "MenuBarApp/RemoteControl/RemoteControlProtocols.h"
#include "MenuBarApp/tools/main-app-stub/Reconnector.h"
#include "Platform/xpc/XPCObject.h"

class MainAppStub {
  public:
    struct Options {
        std::string serviceName = "T9QWX20R7B.app.quolt.voveve.menu";
        std::filesystem::path recordFile;
        std::optional<std::string> stateJson;
    };

    explicit MainAppStub(Options options);
    ~MainAppStub();

    void record(nlohmann::json event);
    // Runs one control command; false for "quit".
    bool execute(const std::string& line);
    void connect();
    void disconnect();

  private:
    class ClientEvents;
    std::shared_ptr<platform::XPCExportedObject> makeExportedObject();
    std::optional<std::string> runCommand(const std::string& verb, const std::string& argument);
    std::optional<std::string> push(std::string bytes);

    Options options_;
    std::mutex mutex_;
    std::string stateData_;
    bool holdFetches_ = false;
    std::vector<RemoteControlledXPCProtocol::UpdatedState::Reply> heldFetches_;
    std::FILE* recordFile_ = nullptr;
    std::shared_ptr<ClientEvents> events_;
    std::shared_ptr<MachServiceXPCClient> client_;
    // The ping of the reconnection under way: its outcome, once known.
    struct Attempt {
        std::mutex mutex;
        std::condition_variable settled;
        std::optional<bool> reached;
        void settle(bool value);
    };
    std::shared_ptr<Attempt> attempt_;
    // One reconnection attempt (the reconnector's thread): true when the agent answered or there is
    // nothing to bring back.
    bool reconnectOnce();
    // A reported failure that belongs to a reconnection attempt: settles it; true when it was one.
    bool attemptFailed();
    Reconnector reconnector_{[this] { return reconnectOnce(); }};  // ends first
};
