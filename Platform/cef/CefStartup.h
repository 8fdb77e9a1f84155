// What a helper process needs from the browser layer before it runs: the sandbox context and the
// library loader (stand-ins that succeed; each has a failure switch for the start-up's failure
// roads and counts how often it was made), crash keys, and the process start itself.
//
// CefExecuteProcess decides by the command line's "type" switch: without one the process is the
// browser and the call returns -1 at once; "renderer" runs the renderer loop on the browser channel
// named by the "vurirev-browser-channel" switch (a descriptor the starting process left open) and
// returns 0 once the browser closes it, 1 when there is no usable channel; the other sub-process
// types of the layer have nothing to do here and return 0; an unknown type is logged and gives 1.
// Threading: the process's main thread, before and while the layer runs; the failure switches and
// crash-key reporting are meant to be set before. Lifetime: the scoped objects live on main's stack.
#pragma once

#include <map>
#include <string>

#include "Platform/cef/CefApp.h"

class CefScopedSandboxContext {
 public:
  CefScopedSandboxContext();
  ~CefScopedSandboxContext() = default;
  CefScopedSandboxContext(const CefScopedSandboxContext&) = delete;
  CefScopedSandboxContext& operator=(const CefScopedSandboxContext&) = delete;
  // True when the sandbox was set up for the process.
  bool Initialize(int argc, char** argv);
};

class CefScopedLibraryLoader {
 public:
  CefScopedLibraryLoader();
  ~CefScopedLibraryLoader();
  CefScopedLibraryLoader(const CefScopedLibraryLoader&) = delete;
  CefScopedLibraryLoader& operator=(const CefScopedLibraryLoader&) = delete;
  // True when the browser layer was loaded; it stays loaded until the loader goes.
  bool LoadInHelper();

 private:
  bool loaded_ = false;
};

struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int argc_arg, char** argv_arg) : argc(argc_arg), argv(argv_arg) {}
  int argc = 0;
  char** argv = nullptr;
};

// The switch that names the inherited browser channel of a renderer.
inline constexpr const char* kBrowserChannelSwitch = "vurirev-browser-channel";
// The switch that sets how long a renderer's send waits for the browser to read, in milliseconds
// (1 to 60000; the channel's default otherwise).
inline constexpr const char* kBrowserSendTimeoutSwitch = "vurirev-browser-send-timeout-ms";

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);

// Crash keys: attached to crash reports when reporting is on (it is off unless switched on).
bool CefCrashReportingEnabled();
bool CefSetCrashKeyValue(const CefString& key, const CefString& value);

namespace cef_startup {

// Failure switches and counters of the start-up stand-ins.
void SetSandboxFails(bool fails);
void SetLibraryLoadFails(bool fails);
int SandboxContextsMade();
int LibraryLoadersMade();
bool LibraryLoaded();
void ResetCounters();

void SetCrashReportingEnabled(bool enabled);
const std::map<std::string, std::string>& CrashKeys();
void ClearCrashKeys();

// The custom schemes the application registered in the last CefExecuteProcess.
const std::map<std::string, int>& RegisteredSchemes();

}  // namespace cef_startup
