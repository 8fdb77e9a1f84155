#include "Helper/renderer/client_app_renderer.h"

#include "Helper/common/v8_utility.h"
#include "Helper/renderer/client_renderer.h"
#include "Helper/renderer/frame_origin.h"
#include "Helper/renderer/functions/js_callback_handler.h"
#include "Helper/renderer/functions/mini_remote_handler.h"
#include "Platform/cef/CefLogging.h"

namespace client {

ClientAppRenderer::ClientAppRenderer(quolt::WindowFunctionGroups groups) {
  CreateDelegates(delegates_);
  screenShare_ = std::move(groups.screenShare);
  bridge_ = std::move(groups.bridge);
  miniRemote_ = std::move(groups.miniRemote);
  toolbox_ = new quolt::ToolboxHandler;
  childWindows_ = std::move(groups.childWindows);
  makeWindowProperties_ = std::move(groups.makeWindowProperties);
}

ClientAppRenderer::~ClientAppRenderer() = default;

void ClientAppRenderer::CreateDelegates(DelegateSet& delegates) {
  renderer::CreateDelegates(delegates);
}

CefRefPtr<CefV8Context> ClientAppRenderer::ValidV8ContextOrNull(CefRefPtr<CefFrame> frame) {
  return quolt::ValidV8ContextOfFrame(frame);
}

bool ClientAppRenderer::IsPrivilegedFrame(CefRefPtr<CefFrame> frame) {
  if (!frame)
    return false;
  if (frame->IsMain())
    return true;
  CefRefPtr<CefBrowser> browser = frame->GetBrowser();
  CefRefPtr<CefFrame> mainFrame = browser ? browser->GetMainFrame() : nullptr;
  if (!mainFrame)
    return false;
  const std::string origin = FrameOrigin(frame->GetURL().ToString());
  return !origin.empty() && origin == FrameOrigin(mainFrame->GetURL().ToString());
}

void ClientAppRenderer::OnWebKitInitialized() {
  for (const auto& delegate : delegates_)
    delegate->OnWebKitInitialized(this);
}

void ClientAppRenderer::OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra_info) {
  const int browserId = browser ? browser->GetIdentifier() : 0;
  if (extra_info) {
    voveve_.OnBrowserCreated(extra_info);
    if (!windowProperties_ && makeWindowProperties_)
      windowProperties_ = makeWindowProperties_(extra_info);
  } else {
    LOG(ERROR) << "Extra info dictionary is null.";
  }
  if (windowProperties_)
    windowProperties_->IncrementBrowserRefCount(browserId);
  for (const auto& delegate : delegates_)
    delegate->OnBrowserCreated(this, browser, extra_info);
}

void ClientAppRenderer::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {
  if (windowProperties_ && browser)
    windowProperties_->DecrementBrowserRefCount(browser->GetIdentifier());
  for (const auto& delegate : delegates_)
    delegate->OnBrowserDestroyed(this, browser);
}

CefRefPtr<CefLoadHandler> ClientAppRenderer::GetLoadHandler() {
  for (const auto& delegate : delegates_) {
    if (CefRefPtr<CefLoadHandler> handler = delegate->GetLoadHandler(this))
      return handler;
  }
  return nullptr;
}

void ClientAppRenderer::OnContextCreated(CefRefPtr<CefBrowser> browser,
                                         CefRefPtr<CefFrame> frame,
                                         CefRefPtr<CefV8Context> context) {
  // Embedded content of another origin gets neither the query channel nor any window function.
  if (!context || !IsPrivilegedFrame(frame))
    return;
  for (const auto& delegate : delegates_)
    delegate->OnContextCreated(this, browser, frame, context);
  if (!context->IsValid() || !context->Enter())
    return;
  InstallWindowFunctions(context);
  context->Exit();
}

void ClientAppRenderer::InstallWindowFunctions(const CefRefPtr<CefV8Context>& context) {
  CefRefPtr<CefV8Value> global = context->GetGlobal();
  const auto install = [&global](const char* name, const CefRefPtr<CefV8Handler>& handler) {
    if (handler)
      global->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
  };
  for (const char* name : quolt::ScreenShareFunctions::kFunctionNames)
    install(name, screenShare_);
  for (const char* name : quolt::MiniRemoteHandler::kFunctionNames)
    install(name, miniRemote_);
  voveve_.InstallInContext(global, context);
  if (windowProperties_)
    windowProperties_->AttachToValueFromDictionary(global, context);
  for (const char* name : quolt::JSCallbackHandler::kFunctionNames)
    install(name, bridge_);
  install(quolt::ToolboxHandler::ChangeAppModeFunctionName, toolbox_);
  install("openChildWindow", childWindows_);
  install(quolt::JSCallbackHandler::kEnterBroadcastModeFunctionName, bridge_);
}

void ClientAppRenderer::OnContextReleased(CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefV8Context> context) {
  voveve_.OnContextReleased(frame, context);
  if (windowProperties_)
    windowProperties_->RemoveCallbacksForContext(context);
  if (childWindows_)
    childWindows_->CleanupForContext(context);
  if (screenShare_)
    screenShare_->CleanupForContext(context);
  for (const auto& delegate : delegates_)
    delegate->OnContextReleased(this, browser, frame, context);
}

void ClientAppRenderer::OnUncaughtException(CefRefPtr<CefBrowser> browser,
                                            CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefV8Context> context,
                                            CefRefPtr<CefV8Exception> exception,
                                            CefRefPtr<CefV8StackTrace> stackTrace) {
  for (const auto& delegate : delegates_)
    delegate->OnUncaughtException(this, browser, frame, context, exception, stackTrace);
}

void ClientAppRenderer::OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser,
                                             CefRefPtr<CefFrame> frame,
                                             CefRefPtr<CefDOMNode> node) {
  for (const auto& delegate : delegates_)
    delegate->OnFocusedNodeChanged(this, browser, frame, node);
}

}  // namespace client
