// The browser side of a renderer helper: starts the helper program with posix_spawn (no shell), its
// end of a fresh SOCK_SEQPACKET socket pair inherited as descriptor 3 and named by the browser
// channel switch, then talks to it in records. Only the starting process holds the other end.
// Threading: one thread at a time. Lifetime: the destructor closes the channel, waits a bounded
// time for the helper to end and kills it when it does not.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/cef/process/Channel.h"

namespace cef_process {

class HelperProcess {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  // Starts `executable` with `arguments`; with `withChannel` the channel switch is added. With a
  // `standardError` descriptor, the helper writes its standard error there (the caller keeps it).
  static std::unique_ptr<HelperProcess> Start(const std::string& executable,
                                              const std::vector<std::string>& arguments,
                                              bool withChannel,
                                              std::string& error,
                                              int standardError = -1);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool Send(const Record& record);
  bool SendRaw(const void* data, std::size_t size);
  // The next record from the helper (first those set aside by WaitFor); none on timeout or close.
  std::optional<Record> Receive(std::chrono::milliseconds timeout = kDefaultWait);
  // The first record that matches, setting the others aside for Receive.
  std::optional<Record> WaitFor(const std::function<bool(const Record&)>& match,
                                std::chrono::milliseconds timeout = kDefaultWait);

  // Conveniences: each sends one record; the browser and frame calls wait for ContextReady.
  bool CreateBrowser(int browser, std::int64_t frame, const std::string& url, CefRefPtr<CefDictionaryValue> state);
  bool CreateFrame(int browser, std::int64_t frame, std::int64_t parent, const std::string& url);
  bool DestroyBrowser(int browser);
  // The script's string result; none when it threw (the message in `error`) or no answer came.
  std::optional<std::string> RunScript(int browser,
                                       std::int64_t frame,
                                       const std::string& script,
                                       std::string* error = nullptr);
  bool SendMessage(int browser, std::int64_t frame, const std::string& name, CefRefPtr<CefListValue> arguments);
  // The next process message the helper sends with that name.
  std::optional<Record> WaitForMessage(const std::string& name, std::chrono::milliseconds timeout = kDefaultWait);

  void CloseChannel();
  // The exit code, or 128 + signal; none when the helper is still running after `timeout`.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kDefaultWait);

 private:
  HelperProcess(pid_t pid, int fd, int pidfd) : pid_(pid), fd_(fd), pidfd_(pidfd) {}
  bool SendAndWaitForContext(const Record& record);
  pid_t pid_;
  int fd_;
  int pidfd_;
  int nextRequest_ = 0;
  std::optional<int> exitCode_;
  std::deque<Record> setAside_;
};

}  // namespace cef_process
