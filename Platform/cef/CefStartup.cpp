#include "Platform/cef/CefStartup.h"

namespace cef_startup {
namespace {

struct StartupState {
  bool sandboxFails = false;
  bool libraryFails = false;
  int sandboxContexts = 0;
  int libraryLoaders = 0;
  bool libraryLoaded = false;
  bool crashReporting = false;
  std::map<std::string, std::string> crashKeys;
  std::map<std::string, int> schemes;
};

StartupState& State() {
  static StartupState state;
  return state;
}

}  // namespace

void SetSandboxFails(bool fails) {
  State().sandboxFails = fails;
}
void SetLibraryLoadFails(bool fails) {
  State().libraryFails = fails;
}
int SandboxContextsMade() {
  return State().sandboxContexts;
}
int LibraryLoadersMade() {
  return State().libraryLoaders;
}
bool LibraryLoaded() {
  return State().libraryLoaded;
}
void ResetCounters() {
  State().sandboxContexts = 0;
  State().libraryLoaders = 0;
}
void SetCrashReportingEnabled(bool enabled) {
  State().crashReporting = enabled;
}
const std::map<std::string, std::string>& CrashKeys() {
  return State().crashKeys;
}
void ClearCrashKeys() {
  State().crashKeys.clear();
}
const std::map<std::string, int>& RegisteredSchemes() {
  return State().schemes;
}
std::map<std::string, int>& MutableRegisteredSchemes() {
  return State().schemes;
}

}  // namespace cef_startup

using cef_startup::State;

CefScopedSandboxContext::CefScopedSandboxContext() {
  ++State().sandboxContexts;
}

bool CefScopedSandboxContext::Initialize(int /*argc*/, char** /*argv*/) {
  return !State().sandboxFails;
}

CefScopedLibraryLoader::CefScopedLibraryLoader() {
  ++State().libraryLoaders;
}

CefScopedLibraryLoader::~CefScopedLibraryLoader() {
  if (loaded_)
    State().libraryLoaded = false;
}

bool CefScopedLibraryLoader::LoadInHelper() {
  if (State().libraryFails)
    return false;
  loaded_ = true;
  State().libraryLoaded = true;
  return true;
}

bool CefCrashReportingEnabled() {
  return State().crashReporting;
}

bool CefSetCrashKeyValue(const CefString& key, const CefString& value) {
  if (!State().crashReporting || key.empty())
    return false;
  State().crashKeys[key.ToString()] = value.ToString();
  return true;
}
