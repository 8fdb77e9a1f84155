/*
 * Connects pages to the browser process through a message router and reports changes of focus. The
 * router is created when WebKit is initialized; from then on the delegate passes it the contexts
 * created and released and the messages received, and until then these calls do nothing. Focus
 * reports do not use the router: they go out as process messages through the frame, and only when
 * the editability differs from the last one seen.
 */
#include "Helper/renderer/client_renderer.h"

#include "Helper/common/v8_utility.h"
#include "Platform/cef/CefStartup.h"

namespace client::renderer {

void CreateDelegates(ClientAppRenderer::DelegateSet& delegates) {
  delegates.insert(new ClientRenderDelegate);
}

void ClientRenderDelegate::OnWebKitInitialized(CefRefPtr<ClientAppRenderer> /*app*/) {
  if (CefCrashReportingEnabled()) {
    static constexpr const char* kCrashKeys[][2] = {
        {"testkey_small1", "value1_small_renderer"},   {"testkey_small2", "value2_small_renderer"},
        {"testkey_medium1", "value1_medium_renderer"}, {"testkey_medium2", "value2_medium_renderer"},
        {"testkey_large1", "value1_large_renderer"},   {"testkey_large2", "value2_large_renderer"},
    };
    for (const auto& [key, value] : kCrashKeys)
      CefSetCrashKeyValue(key, value);
  }
  // The default configuration fixes the names of the query functions that pages call; the browser
  // side's router has to be set up with the same ones.
  router_ = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
}

void ClientRenderDelegate::OnContextCreated(CefRefPtr<ClientAppRenderer> /*app*/,
                                            CefRefPtr<CefBrowser> browser,
                                            CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefV8Context> context) {
  if (router_)
    router_->OnContextCreated(browser, frame, context);
}

void ClientRenderDelegate::OnContextReleased(CefRefPtr<ClientAppRenderer> /*app*/,
                                             CefRefPtr<CefBrowser> browser,
                                             CefRefPtr<CefFrame> frame,
                                             CefRefPtr<CefV8Context> context) {
  // The router has to hear of each released context so that it can drop the queries still open in
  // it.
  if (router_)
    router_->OnContextReleased(browser, frame, context);
}

void ClientRenderDelegate::OnFocusedNodeChanged(CefRefPtr<ClientAppRenderer> /*app*/,
                                                CefRefPtr<CefBrowser> /*browser*/,
                                                CefRefPtr<CefFrame> frame,
                                                CefRefPtr<CefDOMNode> node) {
  // No focused node counts as not editable, so losing focus from a text field is reported as
  // false.
  const bool editable = node && node->IsEditable();
  // Moving from one text field to another sends nothing; moving from a field to a link sends false
  // once.
  if (editable == lastNodeIsEditable_)
    return;
  lastNodeIsEditable_ = editable;
  if (!frame)
    return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kFocusedNodeChangedMessage);
  message->GetArgumentList()->SetBool(0, editable);
  quolt::SendProcessMessageThroughFrame(frame, message);
}

bool ClientRenderDelegate::OnProcessMessageReceived(CefRefPtr<ClientAppRenderer> /*app*/,
                                                    CefRefPtr<CefBrowser> browser,
                                                    CefRefPtr<CefFrame> frame,
                                                    CefProcessId source_process,
                                                    CefRefPtr<CefProcessMessage> message) {
  // False without a router, which lets the dispatch loop go on to the next delegate.
  return router_ && router_->OnProcessMessageReceived(browser, frame, source_process, message);
}

}  // namespace client::renderer
