// PendingLogCalls: the calls handed to the agent's logger and not yet taken by its executor, in the order
// they came. A message call is a few moves into a vector under a short lock; one turn on the logger's
// executor takes every call waiting, so a burst of lines costs one posted job, not one a line. Invariant:
// while calls wait, exactly one turn to take them has been posted and has not yet taken them; add() posts it
// (through `postTurn`, under the lock) when a call finds none, so a turn is posted before the adding thread
// can post anything else to the same executor, and its calls run before that. Threading: add() from any
// thread; takeAll() from the turns, one at a time. Lifetime: owned by the logger, beside the executor its
// turns run on.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MenuBarApp/Logger/LoggerTypes.h"
#include "Platform/runtime/SpinLock.h"
#include "Platform/runtime/UniqueFunction.h"

// A message call, or (with `run` set) another call to run in its place in the order, such as an error's.
struct LogCall {
    rt::Job run;
    std::string message;
    LogLevel level;
    LoggerTargets targets;
    std::optional<std::string> location;
    SourceLocation site;
};

class PendingLogCalls {
  public:
    // Queues `call`; calls `postTurn()` under the lock when no turn is due to take it.
    template <typename PostTurn>
    void add(LogCall&& call, PostTurn&& postTurn) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        if (turnPosted_) return;
        postTurn();
        turnPosted_ = true;
    }

    // Moves every waiting call into `into` (emptied first; both keep their storage); the next add() posts
    // a new turn.
    void takeAll(std::vector<LogCall>& into) {
        into.clear();
        std::lock_guard lock(mutex_);
        into.swap(calls_);
        turnPosted_ = false;
    }

  private:
    rt::SpinLock mutex_;
    std::vector<LogCall> calls_;
    bool turnPosted_ = false;
};
