// ClientAppRenderer: the application object of a renderer process and its render-process handler.
// It owns the window-function groups (made with it), the toolbox handler, the one window.vUrirev
// state (its VoveveHost) and the one window-properties handler of the process (both made from the initial state of
// the first browser that brings one, never replaced), and its delegates (the render delegate).
// It installs the window functions and window.vUrirev in every context of a main frame or of a
// sub-frame with its main frame's origin; contexts of other frames get nothing. Browser messages are
// dispatched in client_app_renderer_dispatch.cpp.
//
// Threading: renderer main thread only, inside browser-layer callbacks; no threads, queues or timers.
// Lifetime: counted; the helper's entry makes it and the browser layer holds it for the process's
// life. Members go in reverse declaration order: child windows first, the delegates last.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Helper/common/voveve_host.h"
#include "Helper/renderer/client_app.h"
#include "Helper/renderer/toolbox_handler.h"
#include "Helper/renderer/window_function_groups.h"

namespace client {

class ClientAppRenderer final : public ClientApp, public CefRenderProcessHandler {
 public:
  // Extends the renderer application; each operation gets the application first.
  class Delegate : public virtual CefBaseRefCounted {
   public:
    virtual void OnWebKitInitialized(CefRefPtr<ClientAppRenderer> /*app*/) {}
    virtual void OnBrowserCreated(CefRefPtr<ClientAppRenderer> /*app*/,
                                  CefRefPtr<CefBrowser> /*browser*/,
                                  CefRefPtr<CefDictionaryValue> /*extra_info*/) {}
    virtual void OnBrowserDestroyed(CefRefPtr<ClientAppRenderer> /*app*/, CefRefPtr<CefBrowser> /*browser*/) {}
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler(CefRefPtr<ClientAppRenderer> /*app*/) { return nullptr; }
    virtual void OnContextCreated(CefRefPtr<ClientAppRenderer> /*app*/,
                                  CefRefPtr<CefBrowser> /*browser*/,
                                  CefRefPtr<CefFrame> /*frame*/,
                                  CefRefPtr<CefV8Context> /*context*/) {}
    virtual void OnContextReleased(CefRefPtr<ClientAppRenderer> /*app*/,
                                   CefRefPtr<CefBrowser> /*browser*/,
                                   CefRefPtr<CefFrame> /*frame*/,
                                   CefRefPtr<CefV8Context> /*context*/) {}
    virtual void OnUncaughtException(CefRefPtr<ClientAppRenderer> /*app*/,
                                     CefRefPtr<CefBrowser> /*browser*/,
                                     CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefV8Context> /*context*/,
                                     CefRefPtr<CefV8Exception> /*exception*/,
                                     CefRefPtr<CefV8StackTrace> /*stackTrace*/) {}
    virtual void OnFocusedNodeChanged(CefRefPtr<ClientAppRenderer> /*app*/,
                                      CefRefPtr<CefBrowser> /*browser*/,
                                      CefRefPtr<CefFrame> /*frame*/,
                                      CefRefPtr<CefDOMNode> /*node*/) {}
    virtual bool OnProcessMessageReceived(CefRefPtr<ClientAppRenderer> /*app*/,
                                          CefRefPtr<CefBrowser> /*browser*/,
                                          CefRefPtr<CefFrame> /*frame*/,
                                          CefProcessId /*source_process*/,
                                          CefRefPtr<CefProcessMessage> /*message*/) {
      return false;
    }
  };
  using DelegateSet = std::set<CefRefPtr<Delegate>>;

  explicit ClientAppRenderer(quolt::WindowFunctionGroups groups = quolt::MakeWindowFunctionGroups());
  ~ClientAppRenderer() override;
  ClientAppRenderer(const ClientAppRenderer&) = delete;
  ClientAppRenderer& operator=(const ClientAppRenderer&) = delete;

  // CefApp.
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  // CefRenderProcessHandler.
  void OnWebKitInitialized() override;
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra_info) override;
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
  CefRefPtr<CefLoadHandler> GetLoadHandler() override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  void OnUncaughtException(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context,
                           CefRefPtr<CefV8Exception> exception,
                           CefRefPtr<CefV8StackTrace> stackTrace) override;
  void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefDOMNode> node) override;
  // The one entry of browser messages (client_app_renderer_dispatch.cpp). Messages from any other
  // process are consumed and ignored.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // The frame's current context when it exists and is valid; none otherwise.
  static CefRefPtr<CefV8Context> ValidV8ContextOrNull(CefRefPtr<CefFrame> frame);
  // Whether a frame's contexts get window.vUrirev and the window functions: main frames, and
  // sub-frames whose address has their main frame's (non-opaque) origin.
  static bool IsPrivilegedFrame(CefRefPtr<CefFrame> frame);
  // The names the dispatch matches, in the order it tests them.
  static std::vector<std::string> DispatchedMessageNames();

  // Views for tests.
  CefRefPtr<quolt::VoveveCapabilities> voveveCapabilities() const { return voveve_.capabilities(); }
  CefRefPtr<quolt::WindowPropertiesFunctions> windowProperties() const { return windowProperties_; }
  const DelegateSet& delegates() const { return delegates_; }

  struct MessageEntry;

 private:
  // Fills the delegate set (the render delegate).
  static void CreateDelegates(DelegateSet& delegates);
  bool DispatchByName(const CefRefPtr<CefBrowser>& browser,
                      const CefRefPtr<CefFrame>& frame,
                      const CefRefPtr<CefProcessMessage>& message);
  void InstallWindowFunctions(const CefRefPtr<CefV8Context>& context);

  DelegateSet delegates_;
  CefRefPtr<quolt::ScreenShareFunctions> screenShare_;
  quolt::VoveveHost voveve_;  // window.vUrirev, with the helper's projections
  CefRefPtr<CefV8Handler> bridge_;
  CefRefPtr<CefV8Handler> miniRemote_;
  CefRefPtr<quolt::ToolboxHandler> toolbox_;
  CefRefPtr<quolt::WindowPropertiesFunctions> windowProperties_;
  CefRefPtr<quolt::ChildWindowFunctions> childWindows_;
  quolt::MakeWindowProperties makeWindowProperties_;

  friend struct MessageEntry;
  IMPLEMENT_REFCOUNTING(ClientAppRenderer);
};

}  // namespace client
