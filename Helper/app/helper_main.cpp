#include "Helper/app/helper_main.h"

#include "Helper/renderer/client_app_renderer.h"
#include "Platform/cef/CefStartup.h"

namespace client {

int HelperMain(int argc, char** argv) {
  CefScopedSandboxContext sandboxContext;
  if (!sandboxContext.Initialize(argc, argv))
    return 1;
  CefScopedLibraryLoader libraryLoader;
  if (!libraryLoader.LoadInHelper())
    return 1;

  CefMainArgs mainArgs(argc, argv);
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->InitFromArgv(argc, argv);

  CefRefPtr<CefApp> app;
  switch (ClientApp::GetProcessType(commandLine)) {
    case ClientApp::ProcessType::Browser:
      break;
    case ClientApp::ProcessType::Renderer:
      app = new ClientAppRenderer;
      break;
    case ClientApp::ProcessType::Other:
      app = new ClientAppOther;
      break;
  }
  const int exitCode = CefExecuteProcess(mainArgs, app, nullptr);
  app = nullptr;
  commandLine = nullptr;
  return exitCode;
}

}  // namespace client
