#include "Platform/cef/process/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/cef/CefStartup.h"
#include "Platform/foundation/system/SystemWaits.h"

extern char** environ;

namespace cef_process {
namespace {

constexpr int kChildChannelFd = 3;

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

std::unique_ptr<HelperProcess> HelperProcess::Start(const std::string& executable,
                                                    const std::vector<std::string>& arguments,
                                                    bool withChannel,
                                                    std::string& error,
                                                    int standardError) {
  int fds[2] = {-1, -1};
  if (!MakeChannelPair(fds)) {
    error = std::string("socketpair: ") + std::strerror(errno);
    return nullptr;
  }
  // The child's end must not already sit on the descriptor it is moved to.
  if (fds[1] == kChildChannelFd) {
    const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[1]);
    fds[1] = moved;
  }
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (withChannel)
    argv.push_back(std::string("--") + kBrowserChannelSwitch + "=" + std::to_string(kChildChannelFd));
  std::vector<char*> pointers;
  for (auto& argument : argv)
    pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error first: its descriptor may be the one the channel moves to.
  if (standardError >= 0)
    posix_spawn_file_actions_adddup2(&actions, standardError, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kChildChannelFd);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, executable.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    error = "posix_spawn " + executable + ": " + std::strerror(spawned);
    return nullptr;
  }
  return std::unique_ptr<HelperProcess>(new HelperProcess(pid, fds[0], OpenPidFd(pid)));
}

HelperProcess::~HelperProcess() {
  CloseChannel();
  if (!WaitForExit()) {
    kill(pid_, SIGKILL);
    WaitForExit(std::chrono::milliseconds(-1));
  }
  if (pidfd_ >= 0)
    close(pidfd_);
}

bool HelperProcess::Send(const Record& record) {
  std::string error;
  return fd_ >= 0 && SendRecord(fd_, record, error);
}

bool HelperProcess::SendRaw(const void* data, std::size_t size) {
  return fd_ >= 0 && SendRawRecord(fd_, data, size);
}

std::optional<Record> HelperProcess::Receive(std::chrono::milliseconds timeout) {
  if (!setAside_.empty()) {
    Record record = std::move(setAside_.front());
    setAside_.pop_front();
    return record;
  }
  if (fd_ < 0)
    return std::nullopt;
  Record record;
  std::string error;
  if (ReceiveRecord(fd_, record, error, timeout) != ReceiveStatus::Record)
    return std::nullopt;
  return record;
}

std::optional<Record> HelperProcess::WaitFor(const std::function<bool(const Record&)>& match,
                                             std::chrono::milliseconds timeout) {
  for (auto it = setAside_.begin(); it != setAside_.end(); ++it) {
    if (match(*it)) {
      Record record = std::move(*it);
      setAside_.erase(it);
      return record;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fd_ >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    Record record;
    std::string error;
    const ReceiveStatus status = ReceiveRecord(fd_, record, error, left);
    if (status == ReceiveStatus::Malformed)
      continue;
    if (status != ReceiveStatus::Record)
      return std::nullopt;
    if (match(record))
      return record;
    setAside_.push_back(std::move(record));
  }
  return std::nullopt;
}

bool HelperProcess::SendAndWaitForContext(const Record& record) {
  return Send(record) && WaitFor([&record](const Record& r) {
           return r.kind == RecordKind::ContextReady && r.browser == record.browser && r.frame == record.frame;
         });
}

bool HelperProcess::CreateBrowser(int browser,
                                  std::int64_t frame,
                                  const std::string& url,
                                  CefRefPtr<CefDictionaryValue> state) {
  Record record;
  record.kind = RecordKind::CreateBrowser;
  record.browser = browser;
  record.frame = frame;
  record.text = url;
  if (state) {
    record.value = CefValue::Create();
    record.value->SetDictionary(state);
  }
  return SendAndWaitForContext(record);
}

bool HelperProcess::CreateFrame(int browser, std::int64_t frame, std::int64_t parent, const std::string& url) {
  Record record;
  record.kind = RecordKind::CreateFrame;
  record.browser = browser;
  record.frame = frame;
  record.parent = parent;
  record.text = url;
  return SendAndWaitForContext(record);
}

bool HelperProcess::DestroyBrowser(int browser) {
  Record record;
  record.kind = RecordKind::DestroyBrowser;
  record.browser = browser;
  return Send(record);
}

std::optional<std::string> HelperProcess::RunScript(int browser,
                                                    std::int64_t frame,
                                                    const std::string& script,
                                                    std::string* error) {
  Record record;
  record.kind = RecordKind::RunScript;
  record.browser = browser;
  record.frame = frame;
  record.request = ++nextRequest_;
  record.text = script;
  if (!Send(record))
    return std::nullopt;
  const int request = record.request;
  std::optional<Record> answer =
      WaitFor([request](const Record& r) { return r.kind == RecordKind::ScriptResult && r.request == request; });
  if (!answer)
    return std::nullopt;
  if (!(answer->flags & kOk)) {
    if (error)
      *error = answer->text;
    return std::nullopt;
  }
  return answer->text;
}

bool HelperProcess::SendMessage(int browser,
                                std::int64_t frame,
                                const std::string& name,
                                CefRefPtr<CefListValue> arguments) {
  Record record;
  record.kind = RecordKind::ProcessMessage;
  record.browser = browser;
  record.frame = frame;
  record.text = name;
  record.value = CefValue::Create();
  record.value->SetList(arguments ? arguments : CefListValue::Create());
  return Send(record);
}

std::optional<Record> HelperProcess::WaitForMessage(const std::string& name, std::chrono::milliseconds timeout) {
  return WaitFor([&name](const Record& r) { return r.kind == RecordKind::ProcessMessage && r.text == name; }, timeout);
}

void HelperProcess::CloseChannel() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

std::optional<int> HelperProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (exitCode_)
    return exitCode_;
  if (pidfd_ >= 0 && timeout.count() >= 0) {
    pollfd entry{pidfd_, POLLIN, 0};
    int ready = 0;
    do {
      ready = poll(&entry, 1, platform::pollTimeout(timeout));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
      return std::nullopt;
  }
  int status = 0;
  pid_t done = -1;
  do {
    done = waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid_)
    return std::nullopt;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_;
}

}  // namespace cef_process
