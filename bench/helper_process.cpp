// The helper program across the process boundary: from its start to the first context ready for a
// page (beside starting the same program in a role that ends at once), and one page call reaching
// the browser, answered, and the page's callback reaching the browser again (beside one script
// record answered by the helper).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Platform/cef/process/HelperProcess.h"

namespace {

using cef_process::HelperProcess;

std::unique_ptr<HelperProcess> Start(const std::vector<std::string>& arguments, benchmark::State& state) {
    std::string error;
    auto helper = HelperProcess::Start(VURIREV_HELPER_PATH, arguments, true, error);
    if (!helper) state.SkipWithError(error.c_str());
    return helper;
}

void BM_HelperStartToFirstContextReady(benchmark::State& state) {
    for (auto _ : state) {
        auto helper = Start({"--type=renderer"}, state);
        if (!helper ||
            !helper->CreateBrowser(1, 1, "https://app.test/index.html", CefDictionaryValue::Create())) {
            state.SkipWithError("no context");
            return;
        }
        state.PauseTiming();
        helper->CloseChannel();
        helper->WaitForExit();
        helper.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HelperStartToFirstContextReady)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Peer: the same program started in a role that has nothing to do.
void BM_HelperStartAndExitPeer(benchmark::State& state) {
    for (auto _ : state) {
        auto helper = Start({"--type=gpu-process"}, state);
        if (!helper) return;
        helper->WaitForExit();
    }
}
BENCHMARK(BM_HelperStartAndExitPeer)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PageCallRoundTrip(benchmark::State& state) {
    auto helper = Start({"--type=renderer"}, state);
    if (!helper || !helper->CreateBrowser(1, 1, "https://app.test/index.html", CefDictionaryValue::Create()))
        return state.SkipWithError("no context");
    helper->RunScript(
        1, 1,
        "window.ask = function() { cefQuery({request: 'ping', onSuccess: r => cefQuery({request: r})}); };"
        "'ready'");
    CefRefPtr<CefListValue> trigger = CefListValue::Create();
    trigger->SetString(0, "ask()");
    for (auto _ : state) {
        helper->SendMessage(1, 1, "execute_javascript", trigger);
        auto query = helper->WaitForMessage("cefQueryMsg");
        if (!query) return state.SkipWithError("no query");
        CefRefPtr<CefListValue> answer = CefListValue::Create();
        answer->SetInt(0, query->value->GetList()->GetInt(0));
        answer->SetInt(1, query->value->GetList()->GetInt(1));
        answer->SetBool(2, true);
        answer->SetString(3, "pong");
        helper->SendMessage(1, 1, "cefQueryMsg", answer);
        if (!helper->WaitForMessage("cefQueryMsg")) return state.SkipWithError("no callback");
    }
}
BENCHMARK(BM_PageCallRoundTrip)->Unit(benchmark::kMicrosecond);

// Peer: one record to the helper and its answer (a script returning a constant).
void BM_ScriptRecordRoundTripPeer(benchmark::State& state) {
    auto helper = Start({"--type=renderer"}, state);
    if (!helper || !helper->CreateBrowser(1, 1, "https://app.test/index.html", CefDictionaryValue::Create()))
        return state.SkipWithError("no context");
    for (auto _ : state) {
        if (!helper->RunScript(1, 1, "'x'")) return state.SkipWithError("no answer");
    }
}
BENCHMARK(BM_ScriptRecordRoundTripPeer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
