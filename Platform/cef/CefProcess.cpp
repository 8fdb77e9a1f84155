#include <cerrno>
#include <cstdlib>
#include <set>

#include "Platform/cef/CefLogging.h"
#include "Platform/cef/CefStartup.h"
#include "Platform/cef/CefV8Embedder.h"
#include "Platform/cef/process/RendererLoop.h"

namespace cef_startup {
std::map<std::string, int>& MutableRegisteredSchemes();
}  // namespace cef_startup

namespace {

class SchemeRegistrar final : public CefSchemeRegistrar {
 public:
  bool AddCustomScheme(const CefString& scheme_name, int options) override {
    return cef_startup::MutableRegisteredSchemes().emplace(scheme_name.ToString(), options).second;
  }
};

// Sub-process types of the layer that have no work in this stand-in.
const std::set<std::string>& QuietProcessTypes() {
  static const std::set<std::string> types{"gpu-process", "utility", "ppapi", "zygote", "crashpad-handler"};
  return types;
}

}  // namespace

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* /*windows_sandbox_info*/) {
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->InitFromArgv(args.argc, args.argv);
  if (!commandLine->HasSwitch("type"))
    return -1;
  const std::string type = commandLine->GetSwitchValue("type").ToString();
  if (type == "renderer")
    cef_embedder::PrepareEngineStart();
  if (application) {
    application->OnBeforeCommandLineProcessing(type, commandLine);
    cef_startup::MutableRegisteredSchemes().clear();
    SchemeRegistrar registrar;
    application->OnRegisterCustomSchemes(&registrar);
  }
  if (type == "renderer") {
    const std::string channel = commandLine->GetSwitchValue(kBrowserChannelSwitch).ToString();
    char* end = nullptr;
    errno = 0;
    const long fd = channel.empty() ? -1 : std::strtol(channel.c_str(), &end, 10);
    if (fd < 0 || fd > 65535 || errno != 0 || (end && *end != '\0')) {
      LOG(ERROR) << "The renderer has no browser channel (--" << kBrowserChannelSwitch << ").";
      return 1;
    }
    std::chrono::milliseconds sendTimeout = cef_process::kDefaultSendTimeout;
    if (commandLine->HasSwitch(kBrowserSendTimeoutSwitch)) {
      const std::string text = commandLine->GetSwitchValue(kBrowserSendTimeoutSwitch).ToString();
      errno = 0;
      const long milliseconds = text.empty() ? -1 : std::strtol(text.c_str(), &end, 10);
      if (milliseconds < 1 || milliseconds > 60000 || errno != 0 || (end && *end != '\0')) {
        LOG(ERROR) << "Ignored --" << kBrowserSendTimeoutSwitch << ": expected 1 to 60000 milliseconds.";
      } else {
        sendTimeout = std::chrono::milliseconds(milliseconds);
      }
    }
    CefRefPtr<CefRenderProcessHandler> handler = application ? application->GetRenderProcessHandler() : nullptr;
    return cef_process::RunRendererLoop(static_cast<int>(fd), handler, sendTimeout);
  }
  if (QuietProcessTypes().contains(type))
    return 0;
  LOG(ERROR) << "Unknown process type '" << type << "'.";
  return 1;
}
