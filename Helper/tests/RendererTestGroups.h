// Window-function groups for tests of the renderer application: each records what the application
// asks of it into a shared journal; the screen-share group keeps pending requests that tests add.
// Threading: the test thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Helper/renderer/window_function_groups.h"

namespace renderer_testing {

using Journal = std::vector<std::string>;

// Serves any function name; each call is journalled as "<group> <name>".
class RecordingHandler : public CefV8Handler {
 public:
  RecordingHandler(std::string group, Journal* journal) : group_(std::move(group)), journal_(journal) {}
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value>,
               const CefV8ValueList&,
               CefRefPtr<CefV8Value>&,
               CefString&) override {
    journal_->push_back(group_ + " " + name.ToString());
    return true;
  }

 protected:
  std::string group_;
  Journal* journal_;
};

class PlainHandler final : public RecordingHandler {
 public:
  using RecordingHandler::RecordingHandler;
  IMPLEMENT_REFCOUNTING(PlainHandler);
};

class FakeScreenShare final : public quolt::ScreenShareFunctions {
 public:
  explicit FakeScreenShare(Journal* journal) : journal_(journal) {}
  bool Call(CefV8Call& call) override {
    journal_->push_back("screenShare " + call.name().ToString());
    return true;
  }
  Journal* journal_;
  std::optional<quolt::PendingMediaRequest> FindPendingRequest(std::int32_t id) override {
    const auto it = pending.find(id);
    if (it == pending.end())
      return std::nullopt;
    return it->second;
  }
  void ErasePendingRequest(std::int32_t id) override { pending.erase(id); }
  void CleanupForContext(CefRefPtr<CefV8Context>) override { journal_->push_back("screenShare cleanup"); }

  std::map<std::int32_t, quolt::PendingMediaRequest> pending;
  IMPLEMENT_REFCOUNTING(FakeScreenShare);
};

class FakeChildWindows final : public quolt::ChildWindowFunctions {
 public:
  explicit FakeChildWindows(Journal* journal) : journal_(journal) {}
  bool Call(CefV8Call& call) override {
    journal_->push_back("childWindows " + call.name().ToString());
    return true;
  }
  Journal* journal_;
  void OnPopupReady(const CefString& id, const CefString& url, CefRefPtr<CefV8Context> context) override {
    journal_->push_back("childWindows ready " + id.ToString() + " " + url.ToString() +
                        (context ? " with context" : " without context"));
  }
  void RejectPending(const CefString& id, const CefString& error) override {
    journal_->push_back("childWindows reject " + id.ToString() + " " + error.ToString());
  }
  void OnTornOff(const CefString& id) override { journal_->push_back("childWindows tornOff " + id.ToString()); }
  void CleanupForContext(CefRefPtr<CefV8Context>) override { journal_->push_back("childWindows cleanup"); }
  IMPLEMENT_REFCOUNTING(FakeChildWindows);
};

// Attaches one function, "getWindowProperty"; consumes "WindowProperties.StateUpdate" with a
// dictionary.
class FakeWindowProperties final : public quolt::WindowPropertiesFunctions {
 public:
  FakeWindowProperties(Journal* journal, CefRefPtr<CefV8Handler> handler)
      : journal_(journal), handler_(std::move(handler)) {}
  void IncrementBrowserRefCount(int id) override {
    journal_->push_back("windowProperties count " + std::to_string(id));
  }
  void DecrementBrowserRefCount(int id) override {
    journal_->push_back("windowProperties uncount " + std::to_string(id));
  }
  bool HandleProcessMessage(CefRefPtr<CefBrowser>,
                            CefRefPtr<CefFrame>,
                            CefProcessId,
                            CefRefPtr<CefProcessMessage> message) override {
    return message->GetName().ToString() == "WindowProperties.StateUpdate" &&
           message->GetArgumentList()->GetType(0) == VTYPE_DICTIONARY;
  }
  void AttachToValueFromDictionary(CefRefPtr<CefV8Value> global, CefRefPtr<CefV8Context>) override {
    global->SetValue("getWindowProperty", CefV8Value::CreateFunction("getWindowProperty", handler_),
                     V8_PROPERTY_ATTRIBUTE_NONE);
  }
  void RemoveCallbacksForContext(CefRefPtr<CefV8Context>) override { journal_->push_back("windowProperties remove"); }

 private:
  Journal* journal_;
  CefRefPtr<CefV8Handler> handler_;
  IMPLEMENT_REFCOUNTING(FakeWindowProperties);
};

struct Groups {
  CefRefPtr<FakeScreenShare> screenShare;
  CefRefPtr<FakeChildWindows> childWindows;
  quolt::WindowFunctionGroups groups;
  std::vector<std::string> madeFrom;  // JSON of each dictionary the window properties were made from
};

inline void MakeGroups(Groups& out, Journal* journal) {
  out.screenShare = new FakeScreenShare(journal);
  out.childWindows = new FakeChildWindows(journal);
  out.groups.screenShare = out.screenShare;
  out.groups.bridge = new PlainHandler("bridge", journal);
  out.groups.miniRemote = new PlainHandler("miniRemote", journal);
  out.groups.childWindows = out.childWindows;
  CefRefPtr<CefV8Handler> propertyHandler = new PlainHandler("windowProperties", journal);
  out.groups.makeWindowProperties = [journal, propertyHandler](CefRefPtr<CefDictionaryValue> dictionary) {
    journal->push_back("windowProperties made with " + std::to_string(dictionary->GetSize()) + " keys");
    return CefRefPtr<quolt::WindowPropertiesFunctions>(new FakeWindowProperties(journal, propertyHandler));
  };
}

}  // namespace renderer_testing
