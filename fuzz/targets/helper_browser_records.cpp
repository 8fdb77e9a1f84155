// What the renderer helper does with the browser's records, past the record decoder: the input is a script
// of records (browsers and frames made, navigated and destroyed, page scripts run, focus changes, process
// messages of every name the helper dispatches with arbitrary argument trees, and raw datagrams), sent on a
// real browser channel to the helper's renderer loop with the helper's own application, in this process.
// Checked: the loop ends cleanly when the browser closes the channel; every record the helper sends back
// decodes; every script request is answered once, in order, carrying its request number; and every
// browser value a message carries, converted into the page where the message arrives, converts back to a
// browser value that is stable (a further round gives it again) or is refused as a whole (no value).
// Scripts come from a fixed list (page scripts could loop for ever); messages whose argument is a script
// to run get one of the same list.
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Helper/common/cef_v8_conversion.h"
#include "Helper/renderer/client_app_renderer.h"
#include "Platform/cef/CefLogging.h"
#include "Platform/cef/CefV8Embedder.h"
#include "Platform/cef/process/Channel.h"
#include "Platform/cef/process/ChannelRecord.h"
#include "Platform/cef/process/RendererLoop.h"
#include "fuzz/FuzzScript.h"
#include "fuzz/FuzzSupport.h"

using cef_process::Record;
using cef_process::RecordKind;

namespace {

using fuzzing::Script;

constexpr std::size_t kMaxRecords = 48;
constexpr int kMaxDepth = 6;

const std::vector<std::string>& scripts() {
    static const std::vector<std::string> all{
        "1 + 1",
        "'text'",
        "JSON.stringify(Object.getOwnPropertyNames(window).sort())",
        "typeof window.vUrirev",
        "window.vUrirev && JSON.stringify(window.vUrirev.apiVersion)",
        "throw new Error('refused')",
        "window.cefQuery && cefQuery({request: 'state'}); 'asked'",
        "window.vUrirev && vUrirev.virtualCamera && "
        "vUrirev.virtualCamera.setStateChangeCallback(function(state) { return state; }); 'registered'",
        "window.getScreenshareMedia && getScreenshareMedia('screen:1', function() {}, function() {}); "
        "'asked'",
        "window.enumerateScreenshareMedia && enumerateScreenshareMedia(function() {}, function() {}); "
        "'asked'",
        "changeAppMode && changeAppMode('Mini'); 'called'",
        "[1, 'a', {b: null}, new ArrayBuffer(3)]",
    };
    return all;
}

const std::vector<std::string>& messageNames() {
    static const std::vector<std::string> names = client::ClientAppRenderer::DispatchedMessageNames();
    return names;
}

const char* const kUrls[] = {"https://app.test/index.html", "https://app.test/frame.html",
                             "https://other.test/", "about:blank", "data:text/html,x"};
const char* const kKeys[] = {"state",       "rawState",     "virtualCamera", "version", "major",
                             "id",          "callbackData", "fragmentData",  "title",   "type",
                             "processName", "preview",      "value",         "name"};

// A browser value tree.
CefRefPtr<CefValue> value(Script& in, int depth) {
    auto result = CefValue::Create();
    switch (in.byte() % (depth >= kMaxDepth ? 6 : 8)) {
        case 0:
            break;
        case 1:
            result->SetBool(in.byte() & 1);
            break;
        case 2:
            result->SetInt(in.scalar<std::int32_t>());
            break;
        case 3:
            result->SetDouble(in.scalar<double>());
            break;
        case 4:
            result->SetString(in.text());
            break;
        case 5: {
            const auto bytes = in.text();
            result->SetBinary(CefBinaryValue::Create(bytes.data(), bytes.size()));
            break;
        }
        case 6: {
            auto list = CefListValue::Create();
            for (std::size_t i = 0, count = in.byte() % 6; i < count; ++i)
                list->SetValue(i, value(in, depth + 1));
            result->SetList(list);
            break;
        }
        default: {
            auto dictionary = CefDictionaryValue::Create();
            for (std::size_t i = 0, count = in.byte() % 6; i < count; ++i) {
                const std::uint8_t pick = in.byte();
                const std::string key = pick < 0xF0 ? kKeys[pick % std::size(kKeys)] : in.text();
                dictionary->SetValue(key, value(in, depth + 1));
            }
            result->SetDictionary(dictionary);
            break;
        }
    }
    return result;
}

// Whether the value holds a NaN (never equal to itself, so not compared).
bool holdsNaN(const CefRefPtr<CefValue>& value) {
    switch (value->GetType()) {
        case VTYPE_DOUBLE:
            return std::isnan(value->GetDouble());
        case VTYPE_LIST: {
            const auto list = value->GetList();
            for (std::size_t i = 0; i < list->GetSize(); ++i) {
                if (holdsNaN(list->GetValue(i))) return true;
            }
            return false;
        }
        case VTYPE_DICTIONARY: {
            const auto dictionary = value->GetDictionary();
            CefDictionaryValue::KeyList keys;
            dictionary->GetKeys(keys);
            for (const auto& key : keys) {
                if (holdsNaN(dictionary->GetValue(key))) return true;
            }
            return false;
        }
        default:
            return false;
    }
}

// Converts a browser value into the page of the frame where it arrived and back.
void checkConversion(const CefRefPtr<CefFrame>& frame, const CefRefPtr<CefValue>& browserValue) {
    const auto context = frame ? frame->GetV8Context() : nullptr;
    if (!context || !context->Enter()) return;
    const auto once = quolt::ToCefValue(quolt::ToCEFV8Value(browserValue));
    if (once) {
        const auto twice = quolt::ToCefValue(quolt::ToCEFV8Value(once));
        fuzzing::check(twice && twice->IsEqual(once),
                       "a browser value is stable after one round in the page");
    }
    context->Exit();
}

// The helper's application, with the conversion check on every message before the helper handles it.
class CheckingHandler final : public CefRenderProcessHandler {
  public:
    explicit CheckingHandler(CefRefPtr<client::ClientAppRenderer> app) : app_(std::move(app)) {}

    void OnWebKitInitialized() override { app_->OnWebKitInitialized(); }
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra) override {
        app_->OnBrowserCreated(browser, extra);
    }
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override { app_->OnBrowserDestroyed(browser); }
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override {
        app_->OnContextCreated(browser, frame, context);
    }
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override {
        app_->OnContextReleased(browser, frame, context);
    }
    void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefDOMNode> node) override {
        app_->OnFocusedNodeChanged(browser, frame, node);
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefProcessId source, CefRefPtr<CefProcessMessage> message) override {
        auto arguments = CefValue::Create();
        arguments->SetList(message->GetArgumentList()->Copy());
        if (!holdsNaN(arguments)) checkConversion(frame, arguments);
        return app_->OnProcessMessageReceived(browser, frame, source, message);
    }

  private:
    CefRefPtr<client::ClientAppRenderer> app_;
    IMPLEMENT_REFCOUNTING(CheckingHandler);
};

struct Sent {
    std::vector<std::int32_t> scriptRequests;
};

// Builds the script's records and sends them on `browserEnd`; returns what was sent that asks for answers.
Sent sendScript(Script& in, int browserEnd) {
    Sent sent;
    std::int32_t nextRequest = 1;
    for (std::size_t count = 0; !in.exhausted() && count < kMaxRecords; ++count) {
        Record record;
        record.browser = in.byte() % 3 + 1;
        record.frame = record.browser * 10 + in.byte() % 3;
        const std::uint8_t op = in.byte();
        switch (op % 8) {
            case 0: {
                record.kind = RecordKind::CreateBrowser;
                record.frame = record.browser * 10;
                record.text = kUrls[in.byte() % std::size(kUrls)];
                if (in.byte() & 1) record.value = value(in, 1);
                break;
            }
            case 1:
                record.kind = RecordKind::DestroyBrowser;
                break;
            case 2:
                record.kind = RecordKind::CreateFrame;
                record.parent = record.browser * 10 + in.byte() % 3;
                record.text = kUrls[in.byte() % std::size(kUrls)];
                break;
            case 3:
                record.kind = RecordKind::Navigate;
                record.text = kUrls[in.byte() % std::size(kUrls)];
                break;
            case 4:
                record.kind = RecordKind::RunScript;
                record.request = nextRequest++;
                record.text = scripts()[in.byte() % scripts().size()];
                break;
            case 5: {
                record.kind = RecordKind::ProcessMessage;
                const std::uint8_t pick = in.byte();
                record.text = pick < 0xF0 ? messageNames()[pick % messageNames().size()] : in.text();
                auto list = CefListValue::Create();
                for (std::size_t i = 0, arguments = in.byte() % 5; i < arguments; ++i)
                    list->SetValue(i, value(in, 1));
                if (record.text == "execute_javascript" || record.text == "mini_remote_property_update")
                    list->SetString(0, scripts()[in.byte() % scripts().size()]);
                record.value = CefValue::Create();
                record.value->SetList(list);
                break;
            }
            case 6:
                record.kind = RecordKind::FocusChanged;
                record.flags = in.byte();
                break;
            default: {  // any datagram: a malformed one is refused and the helper goes on
                const auto bytes = in.text();
                fuzzing::check(cef_process::SendRawRecord(browserEnd, bytes.data(), bytes.size(),
                                                          std::chrono::milliseconds(0)),
                               "the helper's channel takes a datagram");
                continue;
            }
        }
        std::string error;
        fuzzing::check(cef_process::SendRecord(browserEnd, record, error, std::chrono::milliseconds(0)),
                       "the helper's channel takes a record");
        if (record.kind == RecordKind::RunScript) sent.scriptRequests.push_back(record.request);
    }
    return sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        cef_logging::SetLogSink([](const cef_logging::LogEntry&) {});
        return true;
    }();
    (void)quiet;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        fuzzing::fail("a browser channel");
    const int browserEnd = ends[0];
    const int helperEnd = ends[1];
    // Room for every record of a script and every answer without waiting.
    for (const int end : ends) {
        const int bytes = 4 * 1024 * 1024;
        ::setsockopt(end, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes);
        ::setsockopt(end, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    }

    CefRefPtr<CheckingHandler> handler = new CheckingHandler(new client::ClientAppRenderer);
    Script in(data, size);
    const Sent sent = sendScript(in, browserEnd);
    ::shutdown(browserEnd, SHUT_WR);  // the browser closes: the loop serves what was sent, then returns
    const int result = cef_process::RunRendererLoop(helperEnd, handler, std::chrono::milliseconds(0));
    ::close(helperEnd);
    handler = nullptr;
    fuzzing::check(result == 0, "the helper ends cleanly when the browser closes");

    // A helper that stopped reading with datagrams still queued (the browser shut its side right after an
    // empty one) resets the channel: the reset is reported once, before the records that wait.
    std::size_t answered = 0;
    for (bool reset = false;;) {
        Record record;
        std::string error;
        const auto status =
            cef_process::ReceiveRecord(browserEnd, record, error, std::chrono::milliseconds(0));
        if (status == cef_process::ReceiveStatus::Closed && !reset) {
            reset = true;
            continue;
        }
        if (status == cef_process::ReceiveStatus::Closed || status == cef_process::ReceiveStatus::TimedOut)
            break;
        fuzzing::check(status == cef_process::ReceiveStatus::Record, "every record of the helper decodes");
        if (record.kind != RecordKind::ScriptResult) continue;
        fuzzing::check(
            answered < sent.scriptRequests.size() && record.request == sent.scriptRequests[answered],
            "script results answer the requests in order");
        ++answered;
    }
    fuzzing::check(answered == sent.scriptRequests.size(), "every script request is answered");
    ::close(browserEnd);
    cef_embedder::CollectGarbage();
    return 0;
}
