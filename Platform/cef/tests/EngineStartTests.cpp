#include <gmock/gmock.h>

#include "Platform/cef/CefV8Embedder.h"
#include "Platform/cef/engine/EngineStart.h"
#include "Platform/cef/testing/V8TestSupport.h"

namespace {

using EngineStart = cef_test_support::V8Test;

// The engine's library functions written in script (sorting with a comparator, regular-expression
// replacement, iteration, promises) come from the code the build compiled; they must behave as compiled
// at start, and the engine must not have had to compile them itself.
TEST_F(EngineStart, SelfHostedCodeComesFromTheBuildAndWorks) {
  EXPECT_TRUE(cef_internal::SelfHostedCodeFromBuild());
  EXPECT_EQ(Json("[3, 1, 2].sort((a, b) => b - a).map(x => x * 2)"), "[6,4,2]");
  EXPECT_EQ(Json("'a-b-c'.replace(/-/g, '+')"), "\"a+b+c\"");
  EXPECT_EQ(Json("Array.from(new Set([1, 1, 2]).values())"), "[1,2]");
  EXPECT_EQ(Json("Object.entries({x: 1}).flat()"), "[\"x\",1]");
  Eval("var settled = 'no'; Promise.all([Promise.resolve(1), 2]).then(v => { settled = v.join(); });");
  context_->Exit();  // promise jobs run once no context is entered
  ASSERT_TRUE(context_->Enter());
  EXPECT_EQ(Json("settled"), "\"1,2\"");
}

// A context's standard classes are made when first named, yet every one is there from the start: listed
// among the global's own properties, and each global has its own.
TEST_F(EngineStart, StandardClassesAreThereBeforeTheirFirstUse) {
  EXPECT_EQ(Json("['Object', 'Array', 'Promise', 'JSON', 'Math', 'Map', 'Date', 'Proxy', 'Reflect']"
                 ".filter(name => Object.getOwnPropertyNames(globalThis).includes(name)).length"),
            "9");
  EXPECT_EQ(Json("typeof Intl + typeof BigInt + typeof Symbol.iterator"), "\"objectfunctionsymbol\"");
  auto other = renderer_.AddFrame(browser_, "other")->GetV8Context();
  ASSERT_TRUE(other->Enter());
  auto otherArray = other->GetGlobal()->GetValue("Array");
  other->Exit();
  EXPECT_FALSE(otherArray->IsSame(context_->GetGlobal()->GetValue("Array")));
}

// Collections hand work to the engine's helper tasks, which run on our pool; a collection of a large heap
// finishes and keeps what is reachable.
TEST_F(EngineStart, CollectionsFinishWithTheEnginesBackgroundWorkOnOurPool) {
  Eval("var kept = []; for (let i = 0; i < 200000; ++i) { kept.push({i, s: 'v' + i}); if (i % 2) kept.pop(); }");
  for (int round = 0; round < 3; ++round)
    cef_embedder::CollectGarbage();
  EXPECT_EQ(Json("kept.length"), "100000");
  EXPECT_EQ(Json("kept[99999].s"), "\"v199998\"");
}

}  // namespace
