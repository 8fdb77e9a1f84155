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

// Collections hand work to the engine's helper tasks, which run on our pool; a collection of a large heap
// finishes and keeps what is reachable.
TEST_F(EngineStart, CollectionsFinishWithTheEnginesBackgroundWorkOnOurPool) {
  Eval("var kept = []; for (let i = 0; i < 200000; ++i) { kept.push({i, s: 'v' + i}); if (i % 2) kept.pop(); }");
  for (int round = 0; round < 3; ++round) cef_embedder::CollectGarbage();
  EXPECT_EQ(Json("kept.length"), "100000");
  EXPECT_EQ(Json("kept[99999].s"), "\"v199998\"");
}

}  // namespace
