// LoginItemInstallerProjection: window.vUrirev.loginItemInstaller, the status of the login item the
// browser process manages (as text), a callback for its updates and requests to install or remove
// the item.
// Threading: renderer main thread only, inside browser-layer callbacks.
// Lifetime: counted; owned by VoveveCapabilities for the process's life (see VoveveProjectionObject
// for its handler and accessor).
#pragma once

#include "Helper/common/projection_values.h"
#include "Helper/common/voveve_projection_object.h"

namespace quolt {

class LoginItemInstallerProjection final : public VoveveProjectionObject {
 public:
  using LoginItemInstallerHandler = ProjectionHandler<LoginItemInstallerProjection>;
  using LoginItemInstallerAccessor = ProjectionAccessor<LoginItemInstallerProjection>;

  static constexpr const char* v8_accessor_name = "loginItemInstaller";
  struct V8PropertyNames {
    static constexpr const char* status = "status";
  };
  struct V8FunctionNames {
    static constexpr const char* setStatusChangedCallback = "setStatusChangedCallback";
    static constexpr const char* install = "install";
    static constexpr const char* uninstall = "uninstall";
  };

  LoginItemInstallerProjection();
  ~LoginItemInstallerProjection() override;

  bool HandleProcessMessage(CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            CefProcessId source_process,
                            CefRefPtr<CefProcessMessage> message) override;
  CefRefPtr<CefV8Value> AttachToValueFromDictionary(CefRefPtr<CefV8Value> target,
                                                    CefRefPtr<CefDictionaryValue> dictionary,
                                                    CefRefPtr<CefV8Context> context) override;
  void UpdateStateInDictionary(CefRefPtr<CefDictionaryValue> dictionary) override;

  // Loads the status from a "LoginItemInstaller.Key.State" entry. A number outside the status
  // table keeps the previous status (with one error line).
  void FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  void Install() const;
  void Uninstall() const;
  LoginItemInstallerStatus status() const { return status_; }

  // Page calls (through the handler and the accessor).
  bool ExecuteFunction(CefV8Call& call);
  bool GetProperty(const CefString& name, CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval, CefString&);
  bool SetProperty(const CefString&, CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>, CefString&) { return false; }

 private:
  LoginItemInstallerStatus status_ = LoginItemInstallerStatus::notInstalled;
  CefRefPtr<LoginItemInstallerAccessor> accessor_;
  CefRefPtr<LoginItemInstallerHandler> handler_;
  IMPLEMENT_REFCOUNTING(LoginItemInstallerProjection);
};

}  // namespace quolt
