#include "Platform/cef/process/RendererLoop.h"

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "Platform/cef/CefLogging.h"
#include "Platform/cef/CefV8Embedder.h"
#include "Platform/cef/ValueNode.h"
#include "Platform/cef/process/Channel.h"

namespace cef_process {
namespace {

class ChannelBrowser;

// What the renderer sends on: the channel while the browser keeps it open, each send bounded (see
// RunRendererLoop).
class ChannelSender {
 public:
  ChannelSender(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
  bool Send(const Record& record, std::string& error) {
    if (fd_ < 0) {
      error = "the browser closed the channel";
      return false;
    }
    errno = 0;
    if (SendRecord(fd_, record, error, stalled_ ? std::chrono::milliseconds(0) : timeout_)) {
      stalled_ = false;
      return true;
    }
    if (errno == ETIMEDOUT) {
      if (!stalled_)
        error += " (" + std::to_string(timeout_.count()) + " ms; later sends do not wait until one goes through)";
      stalled_ = true;
    }
    return false;
  }
  void Close() { fd_ = -1; }

 private:
  int fd_;
  std::chrono::milliseconds timeout_;
  bool stalled_ = false;
};

// A frame whose messages to the browser process leave through the channel.
class ChannelFrame final : public CefFrame {
 public:
  ChannelFrame(ChannelSender* sender, ChannelBrowser* browser, std::int64_t id, bool isMain, CefRefPtr<CefFrame> parent)
      : sender_(sender), browser_(browser), id_(id), isMain_(isMain), parent_(std::move(parent)) {}

  bool IsValid() override { return browser_ != nullptr; }
  bool IsMain() override { return isMain_; }
  std::int64_t GetIdentifier() override { return id_; }
  CefString GetName() override { return {}; }
  CefString GetURL() override { return url_; }
  CefRefPtr<CefFrame> GetParent() override { return parent_; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefV8Context> GetV8Context() override { return context_; }
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override {
    if (!browser_ || !context_)
      return;
    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> exception;
    context_->Eval(code, script_url, start_line, result, exception);
  }
  bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;

  void SetURL(const std::string& url) { url_ = url; }
  void SetContext(CefRefPtr<CefV8Context> context) { context_ = std::move(context); }
  void Detach() {
    browser_ = nullptr;
    context_ = nullptr;
    parent_ = nullptr;
  }

 private:
  ChannelSender* sender_;  // the loop's
  ChannelBrowser* browser_;
  std::int64_t id_;
  bool isMain_;
  CefRefPtr<CefFrame> parent_;
  CefString url_;
  CefRefPtr<CefV8Context> context_;
  IMPLEMENT_REFCOUNTING(ChannelFrame);
};

class ChannelBrowser final : public CefBrowser {
 public:
  explicit ChannelBrowser(int id) : id_(id) {}
  bool IsValid() override { return valid_; }
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  CefRefPtr<CefFrame> GetMainFrame() override { return valid_ && !frames_.empty() ? frames_.front() : nullptr; }
  CefRefPtr<CefFrame> GetFrame(std::int64_t id) override { return Find(id); }
  std::size_t GetFrameCount() override { return frames_.size(); }

  CefRefPtr<ChannelFrame> Find(std::int64_t id) const {
    for (const auto& frame : frames_) {
      if (frame->GetIdentifier() == id)
        return frame;
    }
    return nullptr;
  }
  std::vector<CefRefPtr<ChannelFrame>>& frames() { return frames_; }
  void Invalidate() { valid_ = false; }

 private:
  int id_;
  bool valid_ = true;
  std::vector<CefRefPtr<ChannelFrame>> frames_;
  IMPLEMENT_REFCOUNTING(ChannelBrowser);
};

CefRefPtr<CefBrowser> ChannelFrame::GetBrowser() {
  return browser_;
}

bool ChannelFrame::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) {
  if (!browser_ || !message || target != PID_BROWSER)
    return false;
  Record record;
  record.kind = RecordKind::ProcessMessage;
  record.browser = browser_->GetIdentifier();
  record.frame = id_;
  record.text = message->GetName().ToString();
  record.value = CefValue::Create();
  record.value->SetList(message->GetArgumentList());
  std::string error;
  if (sender_->Send(record, error))
    return true;
  LOG(ERROR) << "Dropped process message '" << record.text << "': " << error << ".";
  return false;
}

class Loop {
 public:
  Loop(int fd, CefRefPtr<CefRenderProcessHandler> handler, std::chrono::milliseconds sendTimeout)
      : fd_(fd), sender_(fd, sendTimeout), handler_(std::move(handler)) {}

  int Run() {
    if (handler_)
      handler_->OnWebKitInitialized();
    int result = 0;
    for (;;) {
      Record record;
      std::string error;
      const ReceiveStatus status = ReceiveRecord(fd_, record, error, std::chrono::milliseconds(-1));
      if (status == ReceiveStatus::Closed) {
        sender_.Close();
        break;
      }
      if (status == ReceiveStatus::Failed || status == ReceiveStatus::TimedOut) {
        LOG(ERROR) << "The browser channel failed: " << error << ".";
        result = 1;
        sender_.Close();
        break;
      }
      if (status == ReceiveStatus::Malformed) {
        LOG(ERROR) << "Refused a malformed record from the browser: " << error << ".";
        continue;
      }
      Handle(record);
      cef_embedder::RunMicrotasks();
    }
    while (!browsers_.empty())
      DestroyBrowser(browsers_.rbegin()->first);
    handler_ = nullptr;
    cef_embedder::CollectGarbage();
    return result;
  }

 private:
  void Handle(Record& record) {
    switch (record.kind) {
      case RecordKind::CreateBrowser:
        return CreateBrowser(record);
      case RecordKind::DestroyBrowser:
        if (browsers_.contains(record.browser))
          DestroyBrowser(record.browser);
        return;
      case RecordKind::CreateFrame:
        return CreateFrame(record);
      case RecordKind::Navigate:
        if (auto frame = FindFrame(record)) {
          frame->SetURL(record.text);
          NewDocument(frame);
        }
        return;
      case RecordKind::RunScript:
        return RunScript(record);
      case RecordKind::ProcessMessage:
        return DeliverMessage(record);
      case RecordKind::FocusChanged:
        if (auto frame = FindFrame(record); frame && handler_) {
          CefRefPtr<CefDOMNode> node;
          if (record.flags & kHasNode)
            node = new CefSimpleDOMNode((record.flags & kEditable) ? "INPUT" : "DIV", (record.flags & kEditable) != 0);
          handler_->OnFocusedNodeChanged(frame->GetBrowser(), frame, node);
        }
        return;
      case RecordKind::ScriptResult:
      case RecordKind::ContextReady:
        LOG(ERROR) << "Refused a record the browser does not send: " << KindName(record.kind) << ".";
        return;
    }
  }

  CefRefPtr<ChannelFrame> FindFrame(const Record& record) {
    const auto it = browsers_.find(record.browser);
    CefRefPtr<ChannelFrame> frame = it == browsers_.end() ? nullptr : it->second->Find(record.frame);
    if (!frame)
      LOG(ERROR) << "Refused a " << KindName(record.kind) << " record for an unknown frame.";
    return frame;
  }

  void CreateBrowser(const Record& record) {
    if (browsers_.contains(record.browser)) {
      LOG(ERROR) << "Refused a second browser with identifier " << record.browser << ".";
      return;
    }
    CefRefPtr<ChannelBrowser> browser = new ChannelBrowser(record.browser);
    CefRefPtr<ChannelFrame> frame = new ChannelFrame(&sender_, browser.get(), record.frame, true, nullptr);
    frame->SetURL(record.text);
    browser->frames().push_back(frame);
    browsers_[record.browser] = browser;
    CefRefPtr<CefDictionaryValue> extraInfo =
        record.value && record.value->GetType() == VTYPE_DICTIONARY ? record.value->GetDictionary() : nullptr;
    if (handler_)
      handler_->OnBrowserCreated(browser, extraInfo);
    NewDocument(frame);
  }

  void CreateFrame(const Record& record) {
    const auto it = browsers_.find(record.browser);
    if (it == browsers_.end() || it->second->Find(record.frame) || !it->second->Find(record.parent)) {
      LOG(ERROR) << "Refused a frame that does not fit its browser.";
      return;
    }
    CefRefPtr<ChannelFrame> frame =
        new ChannelFrame(&sender_, it->second.get(), record.frame, false, it->second->Find(record.parent));
    frame->SetURL(record.text);
    it->second->frames().push_back(frame);
    NewDocument(frame);
  }

  void ReleaseContext(const CefRefPtr<ChannelFrame>& frame) {
    CefRefPtr<CefV8Context> context = frame->GetV8Context();
    if (!context)
      return;
    if (handler_)
      handler_->OnContextReleased(frame->GetBrowser(), frame, context);
    frame->SetContext(nullptr);
    cef_embedder::ReleaseV8Context(context);
  }

  void NewDocument(const CefRefPtr<ChannelFrame>& frame) {
    ReleaseContext(frame);
    CefRefPtr<CefV8Context> context = cef_embedder::CreateV8Context(frame->GetBrowser(), frame);
    frame->SetContext(context);
    if (handler_ && context)
      handler_->OnContextCreated(frame->GetBrowser(), frame, context);
    Record ready;
    ready.kind = RecordKind::ContextReady;
    ready.browser = frame->GetBrowser()->GetIdentifier();
    ready.frame = frame->GetIdentifier();
    std::string error;
    if (!sender_.Send(ready, error))
      LOG(ERROR) << "Dropped a context-ready report: " << error << ".";
  }

  void DestroyBrowser(int id) {
    CefRefPtr<ChannelBrowser> browser = browsers_[id];
    for (auto it = browser->frames().rbegin(); it != browser->frames().rend(); ++it)
      ReleaseContext(*it);
    if (handler_)
      handler_->OnBrowserDestroyed(browser);
    for (const auto& frame : browser->frames())
      frame->Detach();
    browser->Invalidate();
    browser->frames().clear();
    browsers_.erase(id);
  }

  void RunScript(const Record& record) {
    Record answer;
    answer.kind = RecordKind::ScriptResult;
    answer.request = record.request;
    CefRefPtr<ChannelFrame> frame = FindFrame(record);
    CefRefPtr<CefV8Context> context = frame ? frame->GetV8Context() : nullptr;
    if (!context) {
      answer.text = "no script context";
    } else {
      CefRefPtr<CefV8Value> result;
      CefRefPtr<CefV8Exception> exception;
      if (context->Eval(record.text, frame->GetURL(), 1, result, exception)) {
        answer.flags = kOk;
        answer.text = result && result->IsString() ? result->GetStringValue().ToString() : "";
      } else {
        answer.text = exception ? exception->GetMessage().ToString() : "exception";
      }
    }
    std::string error;
    if (!sender_.Send(answer, error))
      LOG(ERROR) << "Dropped a script result: " << error << ".";
  }

  // The message takes the record's argument list over (the record is dropped after it).
  void DeliverMessage(Record& record) {
    CefRefPtr<ChannelFrame> frame = FindFrame(record);
    if (!frame || !handler_)
      return;
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(record.text);
    if (record.value && record.value->GetType() == VTYPE_LIST)
      message->GetArgumentList()->data()->items.swap(record.value->GetList()->data()->items);
    handler_->OnProcessMessageReceived(frame->GetBrowser(), frame, PID_BROWSER, message);
  }

  int fd_;
  ChannelSender sender_;  // what the loop and its frames send on
  CefRefPtr<CefRenderProcessHandler> handler_;
  std::map<int, CefRefPtr<ChannelBrowser>> browsers_;
};

}  // namespace

int RunRendererLoop(int fd, CefRefPtr<CefRenderProcessHandler> handler, std::chrono::milliseconds sendTimeout) {
  return Loop(fd, std::move(handler), sendTimeout).Run();
}

}  // namespace cef_process
