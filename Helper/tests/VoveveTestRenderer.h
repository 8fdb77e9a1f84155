// Test and benchmark support for window.vUrirev: browser values written as JSON, and a renderer
// application that installs vUrirev and dispatches browser messages in the order the helper's
// dispatcher uses (messages matched by name, then the projections, then nobody).
// Threading: the test thread only.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "Helper/common/event_proxy_renderer.h"
#include "Helper/common/login_item_installer_renderer.h"
#include "Helper/common/system_video_effects_monitor_renderer.h"
#include "Helper/common/voveve_capabilities.h"
#include "Helper/common/window_overlay_renderer.h"
#include "Platform/cef/CefRenderProcessHandler.h"
#include "Platform/cef/process/ValueJson.h"

namespace voveve_testing {

// JSON to browser values: integral numbers become ints, others doubles.
inline CefRefPtr<CefValue> ValueFromJson(const nlohmann::json& json) {
  return cef_process::ValueFromJson(json);
}

inline CefRefPtr<CefDictionaryValue> Dictionary(const std::string& json) {
  return ValueFromJson(nlohmann::json::parse(json))->GetDictionary();
}

// Browser values to compact JSON (dictionary keys in sorted order).
inline nlohmann::json JsonOf(const CefRefPtr<CefValue>& value) {
  return cef_process::JsonFromValue(value);
}

inline std::string Json(const CefRefPtr<CefDictionaryValue>& dictionary) {
  if (!dictionary)
    return "null";
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(dictionary);
  return JsonOf(value).dump();
}

inline std::string Json(const CefRefPtr<CefListValue>& list) {
  if (!list)
    return "null";
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetList(list);
  return JsonOf(value).dump();
}

// A browser message; `argumentJson` (when given) is its first argument.
inline CefRefPtr<CefProcessMessage> Message(const std::string& name, const std::string& argumentJson = "") {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  if (!argumentJson.empty()) {
    message->GetArgumentList()->SetValue(0, ValueFromJson(nlohmann::json::parse(argumentJson)));
  }
  return message;
}

// The four projections in the renderer's order.
inline quolt::VoveveCapabilities::ProjectionList Projections() {
  return {new quolt::LoginItemInstallerProjection, new quolt::WindowOverlayProjection,
          new quolt::SystemVideoEffectsMonitorProjection, new quolt::EventProxyProjection};
}

// The renderer application's share of window.vUrirev: one VoveveCapabilities from the first
// browser that brings initial state, vUrirev installed in every context (read-only, hidden from
// enumeration, not deletable), contexts forgotten on release (a main frame's with its emitter
// reported not ready), and browser messages dispatched.
class RendererApp final : public CefRenderProcessHandler {
 public:
  using MakeProjections = std::function<quolt::VoveveCapabilities::ProjectionList()>;
  explicit RendererApp(MakeProjections makeProjections = {}) : makeProjections_(std::move(makeProjections)) {}

  void OnBrowserCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefDictionaryValue> extraInfo) override {
    if (!extraInfo || capabilities)
      return;
    capabilities = new quolt::VoveveCapabilities(
        extraInfo, makeProjections_ ? makeProjections_() : quolt::VoveveCapabilities::ProjectionList{});
  }

  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> context) override {
    if (!capabilities || !context->Enter())
      return;
    const auto attributes = static_cast<CefV8Value::PropertyAttribute>(
        V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM | V8_PROPERTY_ATTRIBUTE_DONTDELETE);
    if (CefRefPtr<CefV8Value> object = capabilities->CreateCefV8ObjectInContext(context)) {
      context->GetGlobal()->SetValue("vUrirev", object, attributes);
    }
    context->Exit();
  }

  // Forgets the context, then tells the browser process that a released main frame no longer
  // listens for emitted events.
  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override {
    if (capabilities)
      capabilities->RemoveCefV8ObjectFromContext(context);
    quolt::EventProxyProjection::ReportEmitterReady(frame, false);
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    using Names = quolt::VoveveCapabilitiesMessageNames;
    const std::string name = message->GetName().ToString();
    CefRefPtr<CefDictionaryValue> argument = message->GetArgumentList()->GetDictionary(0);
    CefRefPtr<CefV8Context> context = ValidContext(frame);
    const auto withContext = [&](auto&& apply) {
      if (capabilities && context)
        apply();
      return true;
    };
    if (name == Names::updateVUrirev) {
      return withContext([&] { capabilities->UpdateCefV8ObjectFromDictionary(argument, context); });
    }
    if (name == Names::reportAppCapabilities) {
      return withContext([&] { capabilities->UpdateAppCapabilitiesFromDictionary(argument); });
    }
    if (name == Names::reportAppWindows) {
      return withContext([&] { capabilities->UpdateAppWindowsFromDictionary(argument); });
    }
    if (name == Names::reportVirtualCamera) {
      return withContext([&] { capabilities->UpdateVirtualCameraFromDictionary(argument); });
    }
    if (name == Names::reportPowerMonitor) {
      return withContext([&] { capabilities->UpdatePowerMonitorFromDictionary(argument, context); });
    }
    if (name == Names::reportTitlebarButtonClicked) {
      if (capabilities)
        capabilities->ReportTitlebarButtonClicked();
      return true;
    }
    if (name == Names::reportTitlebarToolboxButtonClicked) {
      if (capabilities)
        capabilities->ReportTitlebarToolboxButtonClicked();
      return true;
    }
    if (name == Names::reportTitlebarModeSelectionChanged) {
      return withContext([&] { capabilities->ReportTitlebarModeSelectionChanged(argument, context); });
    }
    if (capabilities && capabilities->HandleProcessMessage(browser, frame, source, message))
      return true;
    unhandled.push_back(name);
    return false;
  }

  static CefRefPtr<CefV8Context> ValidContext(const CefRefPtr<CefFrame>& frame) {
    CefRefPtr<CefV8Context> context = frame ? frame->GetV8Context() : nullptr;
    return context && context->IsValid() ? context : nullptr;
  }

  CefRefPtr<quolt::VoveveCapabilities> capabilities;
  std::vector<std::string> unhandled;

 private:
  MakeProjections makeProjections_;
  IMPLEMENT_REFCOUNTING(RendererApp);
};

}  // namespace voveve_testing

namespace voveve_testing {

// A projection that records what it is asked (into a shared journal), attaches one member named
// after itself when the state dictionary holds its key, takes the messages named in `accepts`, and
// writes a marker back into the state. It raises `destroyed` when it goes.
class FakeProjection final : public quolt::VoveveProjectionObject {
 public:
  FakeProjection(std::string name,
                 std::vector<std::string> accepts,
                 std::vector<std::string>* journal,
                 bool* destroyed = nullptr)
      : name_(std::move(name)), accepts_(std::move(accepts)), journal_(journal), destroyed_(destroyed) {}
  ~FakeProjection() override {
    if (destroyed_)
      *destroyed_ = true;
  }

  bool HandleProcessMessage(CefRefPtr<CefBrowser>,
                            CefRefPtr<CefFrame>,
                            CefProcessId,
                            CefRefPtr<CefProcessMessage> message) override {
    const std::string name = message->GetName().ToString();
    journal_->push_back(name_ + " offered " + name);
    for (const auto& accepted : accepts_) {
      if (accepted == name)
        return true;
    }
    return false;
  }

  CefRefPtr<CefV8Value> AttachToValueFromDictionary(CefRefPtr<CefV8Value> target,
                                                    CefRefPtr<CefDictionaryValue> dictionary,
                                                    CefRefPtr<CefV8Context>) override {
    journal_->push_back(name_ + " attach");
    if (!dictionary || !dictionary->HasKey(name_))
      return nullptr;
    CefRefPtr<CefV8Value> value = CefV8Value::CreateString(dictionary->GetString(name_));
    target->SetValue(name_, value, V8_PROPERTY_ATTRIBUTE_NONE);
    return value;
  }

  void UpdateStateInDictionary(CefRefPtr<CefDictionaryValue> dictionary) override {
    journal_->push_back(name_ + " writes state");
    if (dictionary)
      dictionary->SetString(name_, "updated by " + name_);
  }

 private:
  std::string name_;
  std::vector<std::string> accepts_;
  std::vector<std::string>* journal_;
  bool* destroyed_;
  IMPLEMENT_REFCOUNTING(FakeProjection);
};

}  // namespace voveve_testing
