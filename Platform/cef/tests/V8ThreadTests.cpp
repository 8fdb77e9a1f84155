// References to page values and contexts dropped on threads other than the renderer's.
#include <atomic>
#include <thread>
#include <vector>

#include "Platform/cef/testing/V8TestSupport.h"

namespace {

using cef_test_support::V8Test;

TEST_F(V8Test, AnotherThreadSeesNoValidHandleAndNoCurrentContext) {
  auto value = Eval("({a: 1})");
  auto context = CefV8Context::GetCurrentContext();
  ASSERT_TRUE(value->IsValid());
  ASSERT_TRUE(context->IsValid());
  bool valueValid = true, contextValid = true, inContext = true, objectThere = true;
  CefRefPtr<CefV8Context> current, entered;
  std::thread([&] {
    valueValid = value->IsValid();
    objectThere = value->IsObject();
    contextValid = context->IsValid();
    inContext = CefV8Context::InContext();
    current = CefV8Context::GetCurrentContext();
    entered = CefV8Context::GetEnteredContext();
  }).join();
  EXPECT_FALSE(valueValid);
  EXPECT_FALSE(objectThere);
  EXPECT_FALSE(contextValid);
  EXPECT_FALSE(inContext);
  EXPECT_EQ(current, nullptr);
  EXPECT_EQ(entered, nullptr);
  EXPECT_TRUE(value->IsValid());  // still valid where it belongs
}

TEST_F(V8Test, AValueWhoseLastReferenceGoesOnAnotherThreadIsFreedOnTheRendererThread) {
  // The exception a function keeps lives as long as the function's handle, which shows when it goes.
  auto thrower = Eval("(function () { throw new Error('kept'); })");
  EXPECT_EQ(thrower->ExecuteFunction(nullptr, {}), nullptr);
  CefRefPtr<CefV8Exception> exception = thrower->GetException();
  ASSERT_TRUE(exception);
  ASSERT_FALSE(exception->HasOneRef());
  std::thread([handle = std::move(thrower)]() mutable { handle = nullptr; }).join();
  EXPECT_FALSE(exception->HasOneRef());  // not freed on the other thread
  context_->Exit();
  ASSERT_TRUE(context_->Enter());
  EXPECT_TRUE(exception->HasOneRef());  // freed once the renderer thread came by
}

TEST_F(V8Test, LastReferencesDroppedOnAnotherThreadAreFreedOnTheRendererThread) {
  // Many handles dropped on a worker while the renderer thread keeps making and dropping its own:
  // both sides would change the context's handle list at once if the worker freed them.
  std::vector<CefRefPtr<CefV8Value>> handles;
  for (int i = 0; i < 2000; ++i)
    handles.push_back(CefV8Value::CreateInt(i));
  auto child = renderer_.AddFrame(browser_, "child");
  CefRefPtr<CefV8Context> childContext = child->GetV8Context();
  renderer_.ReleaseContext(child);  // the handle below is now the context's last reference
  std::atomic<bool> done{false};
  std::thread worker([&, handles = std::move(handles), childContext = std::move(childContext)]() mutable {
    while (!handles.empty())
      handles.pop_back();
    childContext = nullptr;
    done = true;
  });
  do {
    ASSERT_TRUE(Eval("[1, 2, 3].map(x => x * 2)")->IsArray());
  } while (!done);
  worker.join();
  // The renderer thread frees them at its next entry into a context (the address sanitizer's leak
  // check sees any that stay behind).
  context_->Exit();
  ASSERT_TRUE(context_->Enter());
  EXPECT_EQ(Json("[1, 2].length"), "2");
}

}  // namespace
