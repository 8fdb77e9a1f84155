// PendingLogCalls: the calls handed to the agent's logger and not yet taken by its executor, in the order
// they came. A message call arrives with its text already made by the calling thread; the call is a few
// values pushed into a vector and its text's bytes appended to one buffer, under a short lock, so the
// strings a caller made stay on its own thread and the buffers keep their storage from burst to burst. One
// turn on the logger's executor takes every call waiting, so a burst of lines costs one posted job, not one a
// line. Invariant: while calls wait, exactly one turn to take them has been posted and has not yet taken
// them; add() posts it (through `postTurn`, under the lock) when a call finds none, so a turn is posted
// before the adding thread can post anything else to the same executor, and its calls run before that.
// Threading: add() from any thread; takeAll() from the turns, one at a time. Lifetime: owned by the logger,
// beside the executor its turns run on.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MenuBarApp/Logger/LoggerTypes.h"
#include "Platform/runtime/SpinLock.h"
#include "Platform/runtime/UniqueFunction.h"

// A message call, or (with `run` set) another call to run in its place in the order, such as an error's.
// A message call's text is the bytes [textBegin, textBegin + textSize) of the texts taken with it.
struct LogCall {
    rt::Job run;
    std::size_t textBegin = 0;
    std::size_t textSize = 0;
    std::size_t textHash = 0;  // the message throttle's hash of the text
    LogLevel level{};
    LoggerTargets targets;
    SourceLocation site;
};

class PendingLogCalls {
  public:
    // Queues `call` with `text` (copied; its place is set in `call`); calls `postTurn()` under the lock when
    // no turn is due to take it.
    template <typename PostTurn>
    void add(LogCall&& call, std::string_view text, PostTurn&& postTurn) {
        std::lock_guard lock(mutex_);
        call.textBegin = texts_.size();
        call.textSize = text.size();
        texts_.append(text);
        calls_.push_back(std::move(call));
        if (turnPosted_) return;
        postTurn();
        turnPosted_ = true;
    }

    // Moves every waiting call into `into` and their texts into `intoTexts` (both emptied first; all keep
    // their storage); the next add() posts a new turn.
    void takeAll(std::vector<LogCall>& into, std::string& intoTexts) {
        into.clear();
        intoTexts.clear();
        std::lock_guard lock(mutex_);
        into.swap(calls_);
        intoTexts.swap(texts_);
        turnPosted_ = false;
    }

  private:
    rt::SpinLock mutex_;
    std::vector<LogCall> calls_;
    std::string texts_;
    bool turnPosted_ = false;
};
