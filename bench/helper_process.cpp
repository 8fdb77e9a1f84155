// The helper program across the process boundary: from its start to the first context ready for a
// page (beside starting the same program in a role that ends at once, and beside a bare program that
// starts the same engine with one context), and one page call reaching the browser, answered and the
// page's callback running (beside one script record answered by the helper, and beside a raw datagram
// each way over the same kind of channel to a program that echoes it). The round trips report the
// other process's CPU per round trip as "helper_cpu_us" and its thread wake-ups as "helper_wakeups",
// and, for both processes together, the system calls a round trip as "syscalls" (when the kernel lets
// them be counted) and the thread wake-ups as "wakeups": counts a loaded machine does not inflate.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/cef/process/HelperProcess.h"
#include "bench/syscall_count.h"
#include "bench/thread_wakeups.h"

namespace {

using cef_process::HelperProcess;

// CPU time (user and system) of the waited-for children so far, in milliseconds.
double ChildrenCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// CPU time of every thread of a running process so far, in microseconds (the scheduler's own
// count, exact to the nanosecond where the clock ticks of getrusage are not); 0 when unreadable.
double ProcessCpuUs(pid_t pid) {
    double total = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        double ns = 0;
        if (stat >> ns) total += ns / 1000.0;
    }
    return total;
}

// The other process's CPU per iteration over the timed loop, beside the benchmark's own CPU time: with
// both, a loaded machine's waits do not count. With it, the system calls and wake-ups of both processes.
class HelperCpu {
  public:
    HelperCpu(benchmark::State& state, pid_t pid)
        : state_(state),
          pid_(pid),
          before_(ProcessCpuUs(pid)),
          switchesBefore_(bench::VoluntarySwitches(pid)),
          ownSwitchesBefore_(bench::VoluntarySwitches()),
          helperCalls_(pid),
          ownCalls_(getpid()) {
        // Opened last, so that the reads above are not counted.
        helperCallsBefore_ = helperCalls_.Read();
        ownCallsBefore_ = ownCalls_.Read();
    }
    ~HelperCpu() {
        // Read first, so that the reads below are not counted.
        const std::int64_t helperCalls = helperCalls_.Read();
        const std::int64_t ownCalls = ownCalls_.Read();
        if (state_.iterations() == 0) return;
        const auto iterations = static_cast<double>(state_.iterations());
        const std::int64_t helperSwitches = bench::VoluntarySwitches(pid_) - switchesBefore_;
        state_.counters["helper_cpu_us"] = (ProcessCpuUs(pid_) - before_) / iterations;
        state_.counters["helper_wakeups"] = static_cast<double>(helperSwitches) / iterations;
        state_.counters["wakeups"] =
            static_cast<double>(helperSwitches + bench::VoluntarySwitches() - ownSwitchesBefore_) /
            iterations;
        if (helperCalls >= 0 && ownCalls >= 0) {
            state_.counters["syscalls"] =
                static_cast<double>(helperCalls - helperCallsBefore_ + ownCalls - ownCallsBefore_) /
                iterations;
        }
    }

  private:
    benchmark::State& state_;
    pid_t pid_;
    double before_;
    std::int64_t switchesBefore_;
    std::int64_t ownSwitchesBefore_;
    bench::SyscallCount helperCalls_;
    bench::SyscallCount ownCalls_;
    std::int64_t helperCallsBefore_ = 0;
    std::int64_t ownCallsBefore_ = 0;
};

std::unique_ptr<HelperProcess> Start(const std::vector<std::string>& arguments, benchmark::State& state,
                                     const char* program = VURIREV_HELPER_PATH) {
    std::string error;
    auto helper = HelperProcess::Start(program, arguments, true, error);
    if (!helper) state.SkipWithError(error.c_str());
    return helper;
}

// Wall time from the start of `program` to its first context ready; its own CPU time for its whole life
// (start, context, shutdown) is reported per run as "helper_cpu_ms", which a loaded machine does not inflate.
void StartToFirstContext(benchmark::State& state, const char* program) {
    const double cpuBefore = ChildrenCpuMs();
    for (auto _ : state) {
        auto helper = Start({"--type=renderer"}, state, program);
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
    state.counters["helper_cpu_ms"] = (ChildrenCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
}

void BM_HelperStartToFirstContextReady(benchmark::State& state) {
    StartToFirstContext(state, VURIREV_HELPER_PATH);
}
BENCHMARK(BM_HelperStartToFirstContextReady)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Peer: the same program started in a role that has nothing to do.
void BM_HelperStartAndExitPeer(benchmark::State& state) {
    const double cpuBefore = ChildrenCpuMs();
    for (auto _ : state) {
        auto helper = Start({"--type=gpu-process"}, state);
        if (!helper) return;
        helper->WaitForExit();
    }
    state.counters["helper_cpu_ms"] = (ChildrenCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HelperStartAndExitPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Peer: a bare program on the same engine, started the same way, from its start to its one context
// ready (its ContextReady record answering the same CreateBrowser record).
void BM_BareEngineStartToContextPeer(benchmark::State& state) {
    StartToFirstContext(state, PEER_BARE_ENGINE_PATH);
}
BENCHMARK(BM_BareEngineStartToContextPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// One page call leaving the renderer, the browser's answer, and the page's callback running. The
// callback answers by making the next page call with the answer's text, so each iteration is the
// same two one-way trips as its peer: the call reaching the browser, and the answer reaching the
// page. The next call's arrival with the answer's text shows the callback ran with that answer.
void BM_PageCallRoundTrip(benchmark::State& state) {
    auto helper = Start({"--type=renderer"}, state);
    if (!helper || !helper->CreateBrowser(1, 1, "https://app.test/index.html", CefDictionaryValue::Create()))
        return state.SkipWithError("no context");
    if (!helper->RunScript(1, 1,
                           "window.ask = function(r) { cefQuery({request: r, onSuccess: ask}); };"
                           "ask('0'); 'asked'"))
        return state.SkipWithError("no page");
    int answered = 0;
    HelperCpu cpu(state, helper->pid());
    for (auto _ : state) {
        auto query = helper->WaitForMessage("cefQueryMsg");
        if (!query) return state.SkipWithError("no page call");
        CefRefPtr<CefListValue> call = query->value->GetList();
        if (call->GetString(2).ToString() != std::to_string(answered))
            return state.SkipWithError("the callback did not run with the last answer");
        CefRefPtr<CefListValue> answer = CefListValue::Create();
        answer->SetInt(0, call->GetInt(0));
        answer->SetInt(1, call->GetInt(1));
        answer->SetBool(2, true);
        answer->SetString(3, std::to_string(++answered));
        helper->SendMessage(1, 1, "cefQueryMsg", answer);
    }
    // The last answer's callback makes one more call: the work of every timed iteration is done.
    auto last = helper->WaitForMessage("cefQueryMsg");
    if (!last || last->value->GetList()->GetString(2).ToString() != std::to_string(answered))
        state.SkipWithError("the last callback did not run");
}
BENCHMARK(BM_PageCallRoundTrip)->Unit(benchmark::kMicrosecond);

// Peer: one record to the helper and its answer (a script returning a constant).
void BM_ScriptRecordRoundTripPeer(benchmark::State& state) {
    auto helper = Start({"--type=renderer"}, state);
    if (!helper || !helper->CreateBrowser(1, 1, "https://app.test/index.html", CefDictionaryValue::Create()))
        return state.SkipWithError("no context");
    HelperCpu cpu(state, helper->pid());
    for (auto _ : state) {
        if (!helper->RunScript(1, 1, "'x'")) return state.SkipWithError("no answer");
    }
}
BENCHMARK(BM_ScriptRecordRoundTripPeer)->Unit(benchmark::kMicrosecond);

// Peer: the same two one-way trips as raw datagrams over the same kind of channel: the answer record's
// bytes to a program that echoes them, and the echo read back as a record.
void BM_RawDatagramRoundTripPeer(benchmark::State& state) {
    auto peer = Start({"--type=renderer"}, state, PEER_CHANNEL_ECHO_PATH);
    if (!peer) return;
    cef_process::Record answer;
    answer.kind = cef_process::RecordKind::ProcessMessage;
    answer.browser = 1;
    answer.frame = 1;
    answer.text = "cefQueryMsg";
    CefRefPtr<CefListValue> arguments = CefListValue::Create();
    arguments->SetInt(0, 1);
    arguments->SetInt(1, 1);
    arguments->SetBool(2, true);
    arguments->SetString(3, "1000");
    answer.value = CefValue::Create();
    answer.value->SetList(arguments);
    std::vector<unsigned char> bytes;
    std::string error;
    if (!cef_process::Encode(answer, bytes, error)) return state.SkipWithError(error.c_str());
    HelperCpu cpu(state, peer->pid());
    for (auto _ : state) {
        if (!peer->SendRaw(bytes.data(), bytes.size()) || !peer->Receive())
            return state.SkipWithError("no echo");
    }
}
BENCHMARK(BM_RawDatagramRoundTripPeer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
