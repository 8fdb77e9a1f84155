// window.vUrirev's budget for a page load and for a state update.
//  - Building: a frame's new document with vUrirev installed, beside the same new document without
//    it; and the object alone, beside converting the same state dictionary to a plain page object.
//  - Updating: one "reportVirtualCamera" that changes the state and the clients of 10 contexts
//    (each rewritten, each running two callbacks), beside the same report when nothing changed and
//    beside the callback registry running 10 callbacks with the state as argument.
#include <benchmark/benchmark.h>

#include "Helper/common/cef_v8_conversion.h"
#include "Helper/tests/VoveveTestRenderer.h"
#include "Platform/cef/testing/TestRenderer.h"

namespace {

using voveve_testing::Dictionary;
using voveve_testing::Message;

constexpr const char* kInitialState = R"({
  "version": {"build": "4.2.0", "channel": "release"},
  "appCapabilities": {"supportsWebMiniRemote": true, "supportsOverlayRotate": true,
                      "supportedScreenSharePickers": ["v1", "v2"],
                      "camera": {"authorization": {"rawState": 3, "description": "Authorized"}},
                      "microphone": {"authorization": {"rawState": 3, "description": "Authorized"}},
                      "hardwareInfo": {"cpuArch": "arm64", "cpuCores": "10", "gpuName": "M2", "memory": "16 GB",
                                       "model": "Mac14,2", "os": "macOS", "osVersion": "14.4"}},
  "appWindows": {"mainAppWindow": {"isFloating": false, "isHidden": false}},
  "virtualCamera": {"state": {"rawState": 2, "description": "Installed"}, "clients": ["Zoom"], "clientsKnown": true},
  "powerMonitor": {"powerMethod": 1, "powerState": 2, "lockState": 2},
  "titlebar": {"appMode": 0, "toolboxButton": {"isEnabled": true, "tooltip": "Tools", "info": ""}}
})";

void BM_NewDocumentWithVUrirev(benchmark::State& state) {
    CefRefPtr<voveve_testing::RendererApp> app = new voveve_testing::RendererApp();
    cef_testing::TestRenderer renderer(app);
    auto frame = renderer.CreateBrowser(Dictionary(kInitialState))->mainFrame();
    for (auto _ : state) benchmark::DoNotOptimize(renderer.Navigate(frame));
}

void BM_NewDocumentBare(benchmark::State& state) {
    cef_testing::TestRenderer renderer;
    auto frame = renderer.CreateBrowser()->mainFrame();
    for (auto _ : state) benchmark::DoNotOptimize(renderer.Navigate(frame));
}

void BM_BuildVUrirevObject(benchmark::State& state) {
    cef_testing::TestRenderer renderer;
    auto frame = renderer.CreateBrowser()->mainFrame();
    CefRefPtr<quolt::VoveveCapabilities> capabilities =
        new quolt::VoveveCapabilities(Dictionary(kInitialState));
    CefRefPtr<CefV8Context> context = frame->GetV8Context();
    for (auto _ : state) {
        benchmark::DoNotOptimize(capabilities->CreateCefV8ObjectInContext(context));
        capabilities->RemoveCefV8ObjectFromContext(context);
    }
}

void BM_ConvertStateToPlainObject(benchmark::State& state) {
    cef_testing::TestRenderer renderer;
    auto frame = renderer.CreateBrowser()->mainFrame();
    CefRefPtr<CefDictionaryValue> dictionary = Dictionary(kInitialState);
    CefRefPtr<CefV8Context> context = frame->GetV8Context();
    context->Enter();
    for (auto _ : state) benchmark::DoNotOptimize(quolt::ToCEFV8Object(dictionary));
    context->Exit();
}

constexpr int kContexts = 10;

// A browser whose main frame and 9 sub-frames each registered a state and a clients callback.
struct TenContexts {
    CefRefPtr<voveve_testing::RendererApp> app = new voveve_testing::RendererApp();
    cef_testing::TestRenderer renderer{app};
    CefRefPtr<cef_testing::TestBrowser> browser = renderer.CreateBrowser(Dictionary(kInitialState));
    std::vector<CefRefPtr<cef_testing::TestFrame>> frames;

    TenContexts() {
        frames.push_back(browser->mainFrame());
        for (int i = 1; i < kContexts; ++i)
            frames.push_back(renderer.AddFrame(browser, "frame" + std::to_string(i)));
        for (const auto& frame : frames) {
            renderer.Run(frame,
                         "globalThis.seen = 0;"
                         "vUrirev.virtualCamera.setStateChangeCallback(s => { seen += s.rawState; });"
                         "vUrirev.virtualCamera.setClientsChangeCallback(c => { seen += c.length; });");
        }
    }
};

void BM_StateUpdateTo10Contexts(benchmark::State& state) {
    TenContexts page;
    const std::string reports[] = {
        R"({"state": {"rawState": 2, "description": "Installed"}, "clients": ["Zoom"], "clientsKnown": true})",
        R"({"state": {"rawState": 4, "description": "In use"}, "clients": ["Zoom", "Meet"], "clientsKnown": true})"};
    CefRefPtr<CefProcessMessage> messages[] = {Message("reportVirtualCamera", reports[1]),
                                               Message("reportVirtualCamera", reports[0])};
    int turn = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(page.renderer.Deliver(page.frames[0], messages[turn++ & 1]));
    state.counters["per_context"] = benchmark::Counter(
        kContexts, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_UnchangedStateUpdateTo10Contexts(benchmark::State& state) {
    TenContexts page;
    CefRefPtr<CefProcessMessage> message = Message(
        "reportVirtualCamera",
        R"({"state": {"rawState": 2, "description": "Installed"}, "clients": ["Zoom"], "clientsKnown": true})");
    for (auto _ : state) benchmark::DoNotOptimize(page.renderer.Deliver(page.frames[0], message));
}

// The registry of page callbacks running one callback in each of 10 contexts with the state as
// argument: what an update costs beyond its own comparison and rewriting.
void BM_RegistryRuns10Callbacks(benchmark::State& state) {
    TenContexts page;
    quolt::V8CallbackExecutor registry;
    for (const auto& frame : page.frames) {
        CefRefPtr<CefV8Context> context = frame->GetV8Context();
        context->Enter();
        CefRefPtr<CefV8Value> function = page.renderer.Run(frame, "(s => { seen += s.rawState; })").value;
        CefRefPtr<CefV8Value> retval;
        CefString exception;
        registry.SetCallbackFunction("state", nullptr, {function}, retval, exception);
        context->Exit();
    }
    CefRefPtr<CefListValue> arguments = CefListValue::Create();
    arguments->SetDictionary(0,
                             Dictionary(R"({"rawState": 4, "description": "In use", "additionalInfo": ""})"));
    for (auto _ : state) registry.ExecuteCallbacksWithArgumentsForFunctionName("state", arguments);
}

}  // namespace

BENCHMARK(BM_NewDocumentWithVUrirev)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_NewDocumentBare)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BuildVUrirevObject)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConvertStateToPlainObject)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_StateUpdateTo10Contexts)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_UnchangedStateUpdateTo10Contexts)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RegistryRuns10Callbacks)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
