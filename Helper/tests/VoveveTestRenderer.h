// Test and benchmark support for window.vUrirev: browser values written as JSON, and a renderer
// application around the helper's VoveveHost (messages matched by name, then the projections, then
// nobody).
// Threading: the test thread only.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Helper/common/voveve_host.h"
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

// The helper's own projections, for tests that want them.
inline constexpr auto Projections = &quolt::VoveveHost::HelperProjections;

// A renderer application that is only window.vUrirev: the helper's own VoveveHost (with the
// projections the test asks for; none by default) gets the browsers, contexts and browser messages,
// and whatever it does not consume is recorded in `unhandled`.
class RendererApp final : public CefRenderProcessHandler {
 public:
  using MakeProjections = quolt::VoveveHost::MakeProjections;
  explicit RendererApp(MakeProjections makeProjections = {}) : host(std::in_place, std::move(makeProjections)) {}

  void OnBrowserCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefDictionaryValue> extraInfo) override {
    if (host)
      host->OnBrowserCreated(extraInfo);
  }

  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> context) override {
    if (!host || !context->Enter())
      return;
    host->InstallInContext(context->GetGlobal(), context);
    context->Exit();
  }

  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override {
    if (host)
      host->OnContextReleased(frame, context);
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    if (host && (host->DispatchByName(frame, message) || host->OfferToProjections(browser, frame, source, message)))
      return true;
    unhandled.push_back(message->GetName().ToString());
    return false;
  }

  // The vUrirev state, once the first browser with initial state made it.
  CefRefPtr<quolt::VoveveCapabilities> capabilities() const { return host ? host->capabilities() : nullptr; }

  std::optional<quolt::VoveveHost> host;  // reset to drop the application's hold on the state
  std::vector<std::string> unhandled;

 private:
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
