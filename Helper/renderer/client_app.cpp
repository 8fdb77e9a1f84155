#include "Helper/renderer/client_app.h"

namespace client {

ClientApp::ProcessType ClientApp::GetProcessType(CefRefPtr<CefCommandLine> commandLine) {
  if (!commandLine || !commandLine->HasSwitch("type"))
    return ProcessType::Browser;
  return commandLine->GetSwitchValue("type").ToString() == "renderer" ? ProcessType::Renderer : ProcessType::Other;
}

void ClientApp::RegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> /*registrar*/) {}

}  // namespace client
