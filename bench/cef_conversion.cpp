// A page object of 1,000 entries crossing to a browser dictionary, and a dictionary of 1,000
// entries becoming a page object; and what it costs to refuse values beyond the element limit: an
// object graph of doubling shared objects and a typed array of five million elements.
#include <benchmark/benchmark.h>

#include "Helper/common/cef_v8_conversion.h"
#include "bench/cef_bench_page.h"

namespace {

constexpr const char* kThousandEntries =
    "(() => { const o = {}; for (let i = 0; i < 1000; ++i) o['key' + i] = i % 2 ? 'text ' + i : i * 0.5; "
    "return o; })()";

void BM_PageObjectToDictionary(benchmark::State& state) {
    cef_bench::Page& page = cef_bench::SharedPage();
    auto object = page.renderer.Run(page.frame, kThousandEntries).value;
    page.context->Enter();
    for (auto _ : state) {
        auto value = quolt::ToCefValue(object);
        benchmark::DoNotOptimize(value);
    }
    page.context->Exit();
}

void BM_DictionaryToPageObject(benchmark::State& state) {
    cef_bench::Page& page = cef_bench::SharedPage();
    page.context->Enter();
    auto dictionary =
        quolt::ToCefValue(page.renderer.Run(page.frame, kThousandEntries).value)->GetDictionary();
    for (auto _ : state) {
        auto object = quolt::ToCEFV8Object(dictionary);
        benchmark::DoNotOptimize(object);
    }
    page.context->Exit();
}

// Refusing a page value beyond the element limit, made once by the given script.
void RefusePageValue(benchmark::State& state, const char* script) {
    cef_bench::Page& page = cef_bench::SharedPage();
    auto value = page.renderer.Run(page.frame, script).value;
    page.context->Enter();
    for (auto _ : state) {
        auto converted = quolt::ToCefValue(value);
        if (converted) state.SkipWithError("the value was not refused");
        benchmark::DoNotOptimize(converted);
    }
    page.context->Exit();
}

void BM_RefuseDoublingSharedObjects(benchmark::State& state) {
    RefusePageValue(state,
                    "(() => { let o = {v: 1}; for (let i = 0; i < 17; ++i) o = {a: o, b: o}; return o; })()");
}

void BM_RefuseLargeTypedArray(benchmark::State& state) {
    RefusePageValue(state, "new Uint8Array(5e6)");
}

}  // namespace

BENCHMARK(BM_RefuseDoublingSharedObjects)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RefuseLargeTypedArray)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK(BM_PageObjectToDictionary)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DictionaryToPageObject)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
