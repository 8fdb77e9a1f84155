// ClientApp: the helper's application object for the browser layer, and the process roles. Every
// sub-process that is not a renderer gets ClientAppOther, which keeps the layer's defaults; renderer
// processes get ClientAppRenderer (client_app_renderer.h). No custom scheme is registered.
// Threading: the process's main thread. Lifetime: counted; the helper's entry makes one and the
// browser layer holds it while the process runs.
#pragma once

#include "Platform/cef/CefApp.h"

namespace client {

class ClientApp : public CefApp {
 public:
  enum class ProcessType { Browser, Renderer, Other };

  // No "type" switch: Browser; exactly "renderer": Renderer; any other value, empty included: Other.
  static ProcessType GetProcessType(CefRefPtr<CefCommandLine> commandLine);
  // Registers nothing; the registrar is left untouched.
  static void RegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar);

  void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override { RegisterCustomSchemes(registrar); }
};

class ClientAppOther final : public ClientApp {
  IMPLEMENT_REFCOUNTING(ClientAppOther);
};

}  // namespace client
