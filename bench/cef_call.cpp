// Page JavaScript calling a native function and getting its result back: through a handler shaped as
// the helper's (the path the product runs), a bare direct handler, the older counted interface, and a
// bare SpiderMonkey native as the yardstick. All are driven by the same page loop, so the difference
// is the layer's own cost per call.
#include <benchmark/benchmark.h>

#include <js/ValueArray.h>
#include <jsapi.h>

#include <string>

#include "Helper/common/v8_utility.h"
#include "Helper/common/voveve_functions.h"
#include "Platform/cef/CefV8Call.h"
#include "Platform/cef/JsEngine.h"
#include "bench/cef_bench_page.h"
#include "bench/instruction_count.h"

namespace {

// A handler as the helper's are: made for its function's row (vUrirev's member handlers), it checks that
// its owner is still attached and goes to the row's case, reads and checks its argument with the helper's
// reader, throws a refusal with a text and writes the result in place. Made as vUrirev.virtualCamera's
// "authorize".
class HelperShapedAddOne final : public CefV8DirectHandler {
  public:
    explicit HelperShapedAddOne(quolt::VoveveFunction function) : function_(function) {}
    bool Call(CefV8Call& call) override { return owner_ && Serve(call); }

  private:
    // Kept out of line, as the helper's dispatch is a call of its own.
    [[gnu::noinline]] bool Serve(CefV8Call& call) {
        switch (function_) {
            case quolt::VoveveFunction::VirtualCamera_authorize: {
                const auto value = quolt::GetIntArgumentAtIndex(call, 0);
                if (!value) {
                    call.exception() = "Invalid argument. Pass an integer.";
                    return true;
                }
                call.SetInt(*value + 1);
                return true;
            }
            default:
                return false;
        }
    }

    const void* owner_ = this;  // stands for the uncounted reference to the owner a detach clears
    const quolt::VoveveFunction function_;
    IMPLEMENT_REFCOUNTING(HelperShapedAddOne);
};

// The bare direct handler: the argument read through its view, the result written in place.
class AddOne final : public CefV8DirectHandler {
  public:
    bool Call(CefV8Call& call) override {
        call.SetInt(call.argumentCount() == 0 ? 0 : call.argument(0).GetIntValue() + 1);
        return true;
    }
    IMPLEMENT_REFCOUNTING(AddOne);
};

// The same through the counted interface, which the helper's handlers used before the direct path.
class CountedAddOne final : public CefV8Handler {
  public:
    bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString&) override {
        retval = CefV8Value::CreateInt(arguments.empty() ? 0 : arguments[0]->GetIntValue() + 1);
        return true;
    }
    IMPLEMENT_REFCOUNTING(CountedAddOne);
};

bool BareAddOne(JSContext*, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setInt32(args.get(0).isInt32() ? args[0].toInt32() + 1 : 0);
    return true;
}

// Installs the four functions once.
void Install(cef_bench::Page& page) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // The optimising compiler runs on the benchmark thread (for the rest of the process): a warm-up then
    // ends with the loops compiled, where a compilation on the engine's own threads may not have finished
    // before the timed loop (under callgrind, which runs one thread at a time, often not).
    JSContext* cx = cef_internal::JsEngine::Get().cx();
    JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_OFFTHREAD_COMPILATION_ENABLE, 0);
    page.context->Enter();
    auto global = page.context->GetGlobal();
    global->SetValue(
        "viaHelperHandler",
        CefV8Value::CreateFunction(quolt::FunctionIdentifier::authorize,
                                   new HelperShapedAddOne(quolt::VoveveFunction::VirtualCamera_authorize)),
        V8_PROPERTY_ATTRIBUTE_NONE);
    global->SetValue("viaHandler", CefV8Value::CreateFunction("viaHandler", new AddOne()),
                     V8_PROPERTY_ATTRIBUTE_NONE);
    global->SetValue("viaCountedHandler",
                     CefV8Value::CreateFunction("viaCountedHandler", new CountedAddOne()),
                     V8_PROPERTY_ATTRIBUTE_NONE);
    JS::RootedObject globalObject(cx, cef_internal::StateOf(page.context)->global());
    JS_DefineFunction(cx, globalObject, "bare", BareAddOne, 1, 0);
    page.context->Exit();
}

// The driving loop of one benchmark: its own function, so that its compiled code (which the engine keeps
// across benchmarks) saw only this benchmark's callee and count; a loop shared by several benchmarks would
// make each figure depend on which of them ran before.
CefRefPtr<CefV8Value> LoopFor(cef_bench::Page& page, const std::string& function, int calls) {
    const std::string name = "loop_" + function + "_" + std::to_string(calls);
    page.renderer.Run(page.frame, "if (typeof " + name + " !== 'function') globalThis." + name +
                                      " = function(f, n) { let s = 0; for (let i = 0; i < n; ++i) s += f(i); "
                                      "return s; }");
    page.context->Enter();
    auto loop = page.context->GetGlobal()->GetValue(name);
    page.context->Exit();
    return loop;
}

constexpr int kWarmUpRounds = 20;

// state.range(0) calls per native entry into the page: 1 measures a whole round from native code
// into the page and back through the function; 1000 measures the page-to-native call alone.
void RunLoop(benchmark::State& state, const std::string& name, const char* function) {
    const auto calls = static_cast<int>(state.range(0));
    cef_bench::Page& page = cef_bench::SharedPage();
    Install(page);
    auto loop = LoopFor(page, function, calls);
    page.context->Enter();
    auto global = page.context->GetGlobal();
    CefV8ValueList arguments{global->GetValue(function), CefV8Value::CreateInt(calls)};
    // Warmed up first: the loop and its call site compiled by the engine's optimising tier, so that
    // neither the time nor the instruction count of the first repetition (whose iteration count the
    // others reuse) is that of the compilation.
    for (int i = 0; i < kWarmUpRounds; ++i)
        benchmark::DoNotOptimize(loop->ExecuteFunction(global, arguments));
    bench::CountedLoop counted;
    for (auto _ : state) {
        auto result = loop->ExecuteFunction(global, arguments);
        benchmark::DoNotOptimize(result);
    }
    counted.Finish(name, state.iterations() * calls);
    page.context->Exit();
    state.SetItemsProcessed(state.iterations() * calls);
    // Seconds per page call (shown with an SI prefix, e.g. 180n for 180 ns).
    state.counters["per_call"] = benchmark::Counter(
        calls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PageCallsHelperHandler(benchmark::State& state) {
    RunLoop(state, "BM_PageCallsHelperHandler/" + std::to_string(state.range(0)), "viaHelperHandler");
}
void BM_PageCallsHandler(benchmark::State& state) {
    RunLoop(state, "BM_PageCallsHandler/" + std::to_string(state.range(0)), "viaHandler");
}
void BM_PageCallsCountedHandler(benchmark::State& state) {
    RunLoop(state, "BM_PageCallsCountedHandler/" + std::to_string(state.range(0)), "viaCountedHandler");
}
void BM_PageCallsBareNative(benchmark::State& state) {
    RunLoop(state, "BM_PageCallsBareNative/" + std::to_string(state.range(0)), "bare");
}

}  // namespace

BENCHMARK(BM_PageCallsHelperHandler)->Arg(1000)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PageCallsHandler)->Arg(1)->Arg(1000)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PageCallsCountedHandler)->Arg(1000)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PageCallsBareNative)->Arg(1)->Arg(1000)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
