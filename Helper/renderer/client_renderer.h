// The render delegate: gives pages the query channel to the browser process (the renderer side of
// the message router, made when WebKit starts), sets the renderer's crash keys when crash reporting
// is on, and tells the browser process when the focus moves between an editable and a non-editable
// node ("ClientRenderer.FocusedNodeChanged" [bool editable]). The last reported editability is one
// value for the whole process.
// Threading: renderer main thread only. Lifetime: counted; held in the renderer application's
// delegate set; the router goes with it.
#pragma once

#include "Helper/renderer/client_app_renderer.h"
#include "Platform/cef/CefMessageRouter.h"

namespace client::renderer {

inline constexpr const char* kFocusedNodeChangedMessage = "ClientRenderer.FocusedNodeChanged";

// Adds the one render delegate to the set.
void CreateDelegates(ClientAppRenderer::DelegateSet& delegates);

class ClientRenderDelegate final : public ClientAppRenderer::Delegate {
 public:
  void OnWebKitInitialized(CefRefPtr<ClientAppRenderer> app) override;
  void OnContextCreated(CefRefPtr<ClientAppRenderer> app,
                        CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<ClientAppRenderer> app,
                         CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  void OnFocusedNodeChanged(CefRefPtr<ClientAppRenderer> app,
                            CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefDOMNode> node) override;
  bool OnProcessMessageReceived(CefRefPtr<ClientAppRenderer> app,
                                CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  CefRefPtr<CefMessageRouterRendererSide> router() const { return router_; }

 private:
  bool lastNodeIsEditable_ = false;
  CefRefPtr<CefMessageRouterRendererSide> router_;
  IMPLEMENT_REFCOUNTING(ClientRenderDelegate);
};

}  // namespace client::renderer
