/*
 * Calls native functions and accessors from page scripts, and page functions from native code, and
 * checks what each side sees of values, receivers, exceptions and promises. A test typically wraps
 * a lambda in a handler, sets it as a global function and runs a script through Json, comparing
 * the JSON text of the result; locals captured by reference record what the handler was given. The
 * tests run inside an entered context_, and those about promise jobs or collection leave it for a
 * while and must enter it again. Many handlers also change or keep their handles on purpose, so
 * that later calls would show any state carried over.
 */
#include "Platform/cef/CefV8Embedder.h"
#include "Platform/cef/testing/V8TestSupport.h"

namespace {

using cef_test_support::LambdaHandler;
using cef_test_support::V8Test;

TEST_F(V8Test, HandlerSeesNameReceiverAndArgumentsAndReturnsAValue) {
  CefString seenName;
  CefRefPtr<CefV8Value> seenReceiver;
  std::vector<std::string> seenArguments;
  CefRefPtr<LambdaHandler> handler =
      new LambdaHandler([&](const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& args,
                            CefRefPtr<CefV8Value>& retval, CefString&) {
        seenName = name;
        seenReceiver = object;
        // The handles belong to the call, so their text is copied out here; a non-string would
        // show as "?".
        for (const auto& arg : args)
          seenArguments.push_back(arg->IsString() ? arg->GetStringValue().ToString() : "?");
        retval = CefV8Value::CreateInt(static_cast<int>(args.size()));
        return true;
      });
  // The script's last expression is its result, so the handle refers to the same object the page
  // calls through.
  auto target = Eval("globalThis.target = {}; target");
  ASSERT_TRUE(target->SetValue("call", CefV8Value::CreateFunction("call", handler), V8_PROPERTY_ATTRIBUTE_NONE));
  EXPECT_EQ(Json("target.call('a', 'b')"), "2");
  EXPECT_EQ(seenName.ToString(), "call");
  EXPECT_TRUE(seenReceiver->IsSame(target));
  EXPECT_EQ(seenArguments, (std::vector<std::string>{"a", "b"}));

  // The same handler now serves a second function under another name. Called without an object it
  // gets the global as receiver, and with no arguments it returns 0.
  context_->GetGlobal()->SetValue("free", CefV8Value::CreateFunction("free", handler), V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_EQ(Json("[free(), free.name, typeof free]"), "[0,\"free\",\"function\"]");
  EXPECT_TRUE(seenReceiver->IsSame(context_->GetGlobal()));
}

TEST_F(V8Test, HandlesOfPageCallsAreReusedOnlyOnceDroppedAndComeBackClean) {
  std::vector<CefRefPtr<CefV8Value>> kept;
  int calls = 0;
  CefRefPtr<LambdaHandler> handler =
      new LambdaHandler([&](const CefString&, CefRefPtr<CefV8Value> object, const CefV8ValueList& args,
                            CefRefPtr<CefV8Value>& retval, CefString&) {
        ++calls;
        // Checked before the handler touches anything: a handle reused from an earlier call must
        // not show the flags that call left on it.
        EXPECT_FALSE(object->HasException());
        EXPECT_FALSE(object->WillRethrowExceptions());
        // Leaves state on handles that are dropped after the call, for the next calls to find.
        object->SetRethrowExceptions(true);
        for (const auto& arg : args) {
          EXPECT_FALSE(arg->HasException());
          EXPECT_FALSE(arg->WillRethrowExceptions());
          // The argument list holds the one reference, which lets a handler's own copy be told
          // apart from a dropped handle.
          EXPECT_TRUE(arg->HasOneRef());
        }
        // The third argument throws 1. Its rethrow flag must still be false here, or the exception
        // would reach the page and end sum; it stays on the handle instead. The flag is set only
        // after this call.
        EXPECT_FALSE(args[2]->ExecuteFunction(nullptr, {}));
        EXPECT_TRUE(args[2]->HasException());
        for (const auto& arg : args)
          arg->SetRethrowExceptions(true);
        retval = CefV8Value::CreateInt(args.empty() ? -1 : args[0]->GetIntValue());
        // calls counts from 1 and the page's i from 0, so the third call keeps the value 2, the
        // sixth keeps 5, and so on.
        if (calls % 3 == 0) {  // every third call keeps its argument and its result
          kept.push_back(args[0]);
          kept.push_back(retval);
        }
        return true;
      });
  context_->GetGlobal()->SetValue("keep", CefV8Value::CreateFunction("keep", handler), V8_PROPERTY_ATTRIBUTE_NONE);
  // Each round passes an int, a string and a new throwing function, so handles of different kinds
  // come and go between calls.
  renderer_.Run(frame_,
                "function sum(n) { let s = 0; for (let i = 0; i < n; ++i) s += keep(i, 'x', () => { throw 1; });"
                " return s; }");
  // 0 + 1 + ... + 59 = 1770; a handle reused too early or with an old value would change the sum.
  EXPECT_EQ(Json("sum(60)"), "1770");
  // 60 calls keep 20 times, two handles each.
  ASSERT_EQ(kept.size(), 40u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_TRUE(kept[i]->HasOneRef()) << i;  // the layer dropped its own reference
    // Argument and result come in pairs with the same number: entries 0 and 1 give 2, entries 2
    // and 3 give 5, and the last two give 19 * 3 + 2 = 59. A kept handle taken for a later call
    // would show that call's number.
    EXPECT_EQ(kept[i]->GetIntValue(), static_cast<int>(i / 2 * 3 + 2)) << i;
  }
}

TEST_F(V8Test, ArgumentsFollowEachCallsCountDepthAndContext) {
  // Each call reports its arguments; a function argument is called from inside the handler, so
  // calls nest and leave handles of different counts at each depth.
  std::vector<std::string> seen;
  CefRefPtr<LambdaHandler> handler =
      new LambdaHandler([&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
                            CefRefPtr<CefV8Value>& retval, CefString&) {
        std::string text;
        for (const auto& arg : args) {
          EXPECT_TRUE(arg->IsValid());
          EXPECT_TRUE(arg->HasOneRef());
          text += arg->IsInt()      ? std::to_string(arg->GetIntValue())
                  : arg->IsString() ? arg->GetStringValue().ToString()
                                    : "f";
        }
        // Recorded before any function argument runs, so an outer call comes before the calls
        // nested in it.
        seen.push_back(text);
        // A second loop, so that nested calls start only after all handles of this call were
        // checked, and while they are still in use.
        for (const auto& arg : args) {
          if (arg->IsFunction())
            arg->ExecuteFunction(nullptr, {});
        }
        retval = CefV8Value::CreateInt(static_cast<int>(args.size()));
        return true;
      });
  // Installs the function in whichever context is current, so the caller enters a page's context
  // first to reach that page.
  const auto define = [&] {
    CefV8Context::GetCurrentContext()->GetGlobal()->SetValue("rec", CefV8Value::CreateFunction("rec", handler),
                                                             V8_PROPERTY_ATTRIBUTE_NONE);
  };
  define();
  // Four arguments, one and none: 4 + 1 + 0 = 5. The results of the nested calls are dropped and
  // add nothing.
  EXPECT_EQ(Json("rec(1, 2, () => rec('a', () => rec()), 4) + rec(5) + rec()"), "5");
  // The outer call gives "12f4", its function calls rec with 'a' and a function, giving "af", and
  // that one calls rec with nothing. The last two entries are the calls beside it.
  EXPECT_EQ(seen, (std::vector<std::string>{"12f4", "af", "", "5", ""}));

  // Another page at the same depths, then this one again, and again after the other went away
  // while its handles were the last ones kept.
  auto other = renderer_.CreateBrowser()->mainFrame();
  // Entered on top of this page's context and left again, so that the next Json runs in this page
  // as before.
  ASSERT_TRUE(other->GetV8Context()->Enter());
  define();
  other->GetV8Context()->Exit();
  seen.clear();
  EXPECT_EQ(renderer_.Json(other, "rec('b', 7, () => rec(8, 9))"), "3");
  EXPECT_EQ(Json("rec(1, 'c', () => rec(2))"), "3");
  EXPECT_EQ(renderer_.Json(other, "rec(3, () => rec('d', 4, 5))"), "2");
  // The other page's context goes after it made the latest calls, so the next call here, two deep,
  // must not pick up handles that belonged to it.
  renderer_.Navigate(other);
  EXPECT_EQ(Json("rec(6, () => rec(7, 8), 9)"), "3");
  // Two entries for each of the four scripts, outer call first.
  EXPECT_EQ(seen, (std::vector<std::string>{"b7f", "89", "1cf", "2", "3f", "d45", "6f9", "78"}));
}

// The values a handler makes during a call: each belongs to the context current when it was made and keeps
// its number for as long as anyone holds it, whichever comes first, the result or another value, and
// whatever the calls nested in the handler's call made.
TEST_F(V8Test, ValuesMadeDuringAPageCallKeepTheirNumberAndTheContextCurrentWhenMade) {
  auto other = renderer_.CreateBrowser()->mainFrame();
  std::vector<CefRefPtr<CefV8Value>> kept;
  CefRefPtr<LambdaHandler> handler =
      new LambdaHandler([&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
                            CefRefPtr<CefV8Value>& retval, CefString&) {
        const std::string mode = args[0]->GetStringValue().ToString();
        if (mode == "keepFirst") {  // the first value made is kept, another one is the result
          // Kept past the call although it is not the result; later calls make their own values
          // and must leave this 7 alone.
          kept.push_back(CefV8Value::CreateInt(7));
          retval = CefV8Value::CreateDouble(1.5);
        } else if (mode == "inOther") {  // a value made while another page's context is entered
          EXPECT_TRUE(other->GetV8Context()->Enter());
          kept.push_back(CefV8Value::CreateInt(5));
          // Left before the result is made, so that the bool belongs to the calling page while the
          // kept 5 belongs to the other one.
          other->GetV8Context()->Exit();
          retval = CefV8Value::CreateBool(true);
        } else if (mode == "nested") {  // calls that nest make and drop their own values first
          auto inner = args[1]->ExecuteFunction(nullptr, {});
          // A nested call that throws gives null and would show as -1. 'abcd' has four letters,
          // and the two levels around it add one each, which gives the 6 expected below.
          retval = CefV8Value::CreateInt(inner ? inner->GetIntValue() + 1 : -1);
        } else if (mode == "dropFirst") {  // the first value made is dropped before the result is made
          // The temporary handle dies at the end of this statement, so the null below is made
          // after the first value is gone.
          EXPECT_EQ(CefV8Value::CreateUInt(9)->GetUIntValue(), 9u);
          retval = CefV8Value::CreateNull();
        } else {
          retval = CefV8Value::CreateInt(static_cast<int>(mode.size()));
        }
        return true;
      });
  context_->GetGlobal()->SetValue("make", CefV8Value::CreateFunction("make", handler), V8_PROPERTY_ATTRIBUTE_NONE);
  const struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"make('keepFirst')", "1.5"},
      {"make('abc')", "3"},
      {"make('nested', () => make('nested', () => make('abcd')))", "6"},
      {"make('dropFirst')", "null"},
      {"make('inOther')", "true"},
      {"[make('keepFirst'), make('ab'), make('dropFirst')]", "[1.5,2,null]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Json(c.call), c.result) << c.call;
  // 'keepFirst' runs twice and 'inOther' once between them, so the kept numbers are 7, 5 and 7 in
  // that order.
  ASSERT_EQ(kept.size(), 3u);
  for (const auto& value : kept) {
    EXPECT_TRUE(value->HasOneRef());
    EXPECT_TRUE(value->IsValid());
  }
  EXPECT_EQ(kept[0]->GetIntValue(), 7);
  EXPECT_EQ(kept[1]->GetIntValue(), 5);
  EXPECT_EQ(kept[2]->GetIntValue(), 7);
  renderer_.Navigate(other);  // the other page's context goes, and with it the value made in it
  // Only the value made in the other context loses its validity, which shows that the context
  // entered at the time of making decides, not the page that called.
  EXPECT_TRUE(kept[0]->IsValid());
  EXPECT_FALSE(kept[1]->IsValid());
}

TEST_F(V8Test, PlainCallsLendTheGlobalReceiverOnlyWhileNoOneHoldsItAndItComesBackClean) {
  std::vector<CefRefPtr<CefV8Value>> kept;
  int calls = 0;
  CefRefPtr<LambdaHandler> handler = new LambdaHandler(
      [&](const CefString&, CefRefPtr<CefV8Value> object, const CefV8ValueList&, CefRefPtr<CefV8Value>&, CefString&) {
        ++calls;
        // A plain call has no object before the dot, yet the handler gets a handle to the global.
        EXPECT_TRUE(object->IsSame(context_->GetGlobal()));
        EXPECT_FALSE(object->HasException());
        EXPECT_FALSE(object->WillRethrowExceptions());
        // Leaves state on the receiver for the next calls to find.
        EXPECT_FALSE(object->GetValue("failing"));
        // The failed read leaves its exception on the receiver. This works only while the rethrow
        // flag is false, so the flag is set afterwards; otherwise the getter's error would reach
        // the page and end the loop.
        EXPECT_TRUE(object->HasException());
        object->SetRethrowExceptions(true);
        // Calls 2, 4, 6 and 8 of the first nine keep their receiver, hence the four handles below.
        if (calls % 2 == 0)  // every second call keeps its receiver
          kept.push_back(object);
        return false;
      });
  context_->GetGlobal()->SetValue("plain", CefV8Value::CreateFunction("plain", handler), V8_PROPERTY_ATTRIBUTE_NONE);
  // Must be defined before the first call of plain, because the handler expects the read to throw.
  Eval("Object.defineProperty(globalThis, 'failing', {get() { throw new Error('no'); }})");
  EXPECT_EQ(Json("(() => { for (let i = 0; i < 9; ++i) plain(); return 0; })()"), "0");
  EXPECT_EQ(calls, 9);
  ASSERT_EQ(kept.size(), 4u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_TRUE(kept[i]->IsValid()) << i;
    EXPECT_TRUE(kept[i]->IsSame(context_->GetGlobal())) << i;
    EXPECT_TRUE(kept[i]->HasException()) << i;  // a held receiver keeps what its holder left on it
    // Compares addresses pair by pair: the handles all refer to the same global, but each call
    // that kept its receiver must have its own.
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_NE(kept[i].get(), kept[j].get()) << i << " " << j;  // no receiver lent while held
  }
  kept.pop_back();  // dropped on the renderer thread: back to the context, clean, for the next call
  // Call 10 is even and keeps its receiver again, so call 11 has to get a different one; the
  // checks at the start of the handler apply to both.
  EXPECT_EQ(Json("(() => { plain(); plain(); return 0; })()"), "0");
  EXPECT_EQ(calls, 11);
}

TEST_F(V8Test, HandlerExceptionIsThrownToThePageAsAnError) {
  CefRefPtr<LambdaHandler> handler =
      new LambdaHandler([](const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                           CefRefPtr<CefV8Value>& retval, CefString& exception) {
        // One handler serves both functions and tells them apart by the name it is given.
        if (name.ToString() == "unknown")
          return false;
        retval = CefV8Value::CreateInt(1);  // ignored once an exception is set
        exception = "Missing argument. Pass a value.";
        return true;
      });
  auto global = context_->GetGlobal();
  global->SetValue("f", CefV8Value::CreateFunction("f", handler), V8_PROPERTY_ATTRIBUTE_NONE);
  global->SetValue("unknown", CefV8Value::CreateFunction("unknown", handler), V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_EQ(Json("(() => { try { f(); } catch (e) { return [e instanceof Error, e.message]; } })()"),
            "[true,\"Missing argument. Pass a value.\"]");
  // The array is there because undefined inside an array turns into null in JSON, while undefined
  // alone has no JSON form.
  EXPECT_EQ(Json("[unknown()]"), "[null]");  // not handled: undefined
  EXPECT_EQ(global->GetValue("f")->GetFunctionHandler().get(), handler.get());
  EXPECT_EQ(global->GetValue("f")->GetFunctionName().ToString(), "f");
  // A function written in script has no native handler behind it, so the result is null.
  EXPECT_EQ(Eval("(function g() {})")->GetFunctionHandler(), nullptr);
}

TEST_F(V8Test, CallingAPageFunctionCapturesItsException) {
  // The newlines matter: they put null.f() on the third line of the script, indented by two
  // spaces, which the checks on line, source line and column rely on.
  renderer_.Run(frame_, "function ok(a, b) { return this.base + a + b; }\nfunction bad() {\n  null.f();\n}",
                "https://app.test/lib.js");
  auto global = context_->GetGlobal();
  auto receiver = Eval("({base: 100})");
  // The receiver becomes this in the page function: 100 + 1 + 2 = 103.
  auto result = global->GetValue("ok")->ExecuteFunctionWithContext(
      context_, receiver, {CefV8Value::CreateInt(1), CefV8Value::CreateInt(2)});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetIntValue(), 103);

  auto bad = global->GetValue("bad");
  // A throw shows as a null result; the exception itself is kept on the function's handle.
  EXPECT_EQ(bad->ExecuteFunctionWithContext(context_, nullptr, {}), nullptr);
  ASSERT_TRUE(bad->HasException());
  auto exception = bad->GetException();
  EXPECT_EQ(exception->GetMessage().ToString(), "Uncaught TypeError: null has no properties");
  EXPECT_EQ(exception->GetScriptResourceName().ToString(), "https://app.test/lib.js");
  // Lines count from 1.
  EXPECT_EQ(exception->GetLineNumber(), 3);
  EXPECT_EQ(exception->GetSourceLine().ToString(), "  null.f();");
  // The indent rules out smaller columns; the exact one is left open, and the end is only checked
  // against the start.
  EXPECT_GE(exception->GetStartColumn(), 2);
  EXPECT_EQ(exception->GetEndColumn(), exception->GetStartColumn() + 1);
  // A later successful call does not clear it; ClearException does.
  EXPECT_TRUE(global->GetValue("ok")->ExecuteFunction(receiver, {}));
  // The exception stays with the handle it was captured on, so the call of ok, made through
  // another handle, leaves it alone. Without arguments ok returns NaN, which is still a value and
  // not a null result.
  EXPECT_TRUE(bad->ClearException());
  EXPECT_FALSE(bad->HasException());
}

TEST_F(V8Test, RethrownExceptionReachesTheCallingPage) {
  auto thrower = Eval("(function() { throw new Error('inner'); })");
  CefRefPtr<LambdaHandler> handler = new LambdaHandler(
      [&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&, CefRefPtr<CefV8Value>&, CefString&) {
        // The flag has to be set before the call. The handler then reports success with neither
        // result nor exception text, and the page still gets the original error.
        thrower->SetRethrowExceptions(true);
        EXPECT_EQ(thrower->ExecuteFunction(nullptr, {}), nullptr);
        return true;
      });
  context_->GetGlobal()->SetValue("relay", CefV8Value::CreateFunction("relay", handler), V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_EQ(Json("(() => { try { relay(); return 'none'; } catch (e) { return e.message; } })()"), "\"inner\"");
  // A rethrown exception goes to the page and does not stay on the handle.
  EXPECT_FALSE(thrower->HasException());
}

// An accessor whose read runs a page function that throws, rethrowing its exception to the page.
class RethrowingAccessor final : public CefV8Accessor {
 public:
  explicit RethrowingAccessor(CefRefPtr<CefV8Value> thrower) : thrower_(std::move(thrower)) {}
  // Returns true with neither value nor exception text, so the rethrown error is the only outcome
  // of the read.
  bool Get(const CefString&, const CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>&, CefString&) override {
    thrower_->SetRethrowExceptions(true);
    thrower_->ExecuteFunction(nullptr, {});
    return true;
  }
  // Declines each write; the test only reads.
  bool Set(const CefString&, const CefRefPtr<CefV8Value>, const CefRefPtr<CefV8Value>, CefString&) override {
    return false;
  }

 private:
  // Holds the page function for as long as the accessor lives.
  CefRefPtr<CefV8Value> thrower_;
  IMPLEMENT_REFCOUNTING(RethrowingAccessor);
};

// A native call's exception state ends with it: a handler's exception text fails only its own call,
// and an exception rethrown (and caught by the page) before a call does not fail that call.
TEST_F(V8Test, ExceptionsDoNotOutliveTheirCall) {
  int calls = 0;
  CefRefPtr<LambdaHandler> handler =
      new LambdaHandler([&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                            CefRefPtr<CefV8Value>& retval, CefString& exception) {
        if (!arguments.empty() && arguments[0]->GetBoolValue())
          exception = "refused";
        // Counts refused calls too, so after one refusal the next call returns 2.
        retval = CefV8Value::CreateInt(++calls);
        return true;
      });
  auto global = context_->GetGlobal();
  global->SetValue("count", CefV8Value::CreateFunction("count", handler), V8_PROPERTY_ATTRIBUTE_NONE);
  auto object =
      CefV8Value::CreateObject(new RethrowingAccessor(Eval("(function() { throw new Error('inner'); })")), nullptr);
  // SetValue without a value declares a property that the object's accessor answers for.
  ASSERT_TRUE(object->SetValue("broken", V8_PROPERTY_ATTRIBUTE_NONE));
  global->SetValue("acc", object, V8_PROPERTY_ATTRIBUTE_NONE);
  // The order is the point: a refused call, a clean one, a read that rethrows, then two clean
  // ones. Had either exception lasted, the count after it would throw out of the script instead of
  // giving 2 or 3.
  EXPECT_EQ(Json("(() => { const seen = [];"
                 "  try { count(true); } catch (e) { seen.push(e.message); }"
                 "  seen.push(count(false));"
                 "  try { acc.broken; } catch (e) { seen.push(e.message); }"
                 "  seen.push(count(false), count(false));"
                 "  return seen; })()"),
            "[\"refused\",2,\"inner\",3,4]");
}

// Overrides nothing, because only its presence matters: CreateObject gives null when handed an
// interceptor.
class NoInterceptor final : public CefV8Interceptor {
  IMPLEMENT_REFCOUNTING(NoInterceptor);
};

// Answers for the property "count" from its field, fails reads of "broken" with an exception text
// and declines other names, so one object shows the three outcomes of a read.
class CountingAccessor final : public CefV8Accessor {
 public:
  bool Get(const CefString& name,
           const CefRefPtr<CefV8Value>,
           CefRefPtr<CefV8Value>& retval,
           CefString& exception) override {
    if (name.ToString() == "broken") {
      // The text counts only together with a return of true; the page then sees an error with this
      // message.
      exception = "cannot read";
      return true;
    }
    // A declined read reaches the page as undefined.
    if (name.ToString() != "count")
      return false;
    retval = CefV8Value::CreateInt(count);
    return true;
  }
  bool Set(const CefString& name, const CefRefPtr<CefV8Value>, const CefRefPtr<CefV8Value> value, CefString&) override {
    // A declined write changes nothing and throws nothing in the test's script: after acc.count =
    // 'x' the count is still 5.
    if (name.ToString() != "count" || !value->IsInt())
      return false;
    count = value->GetIntValue();
    return true;
  }
  // Public so that a test can compare it with what the page wrote.
  int count = 0;
  IMPLEMENT_REFCOUNTING(CountingAccessor);
};

TEST_F(V8Test, AccessorBackedProperties) {
  CefRefPtr<CountingAccessor> accessor = new CountingAccessor();
  auto object = CefV8Value::CreateObject(accessor, nullptr);
  // Each name must be declared before the page can reach the accessor through it, including
  // "other", which the accessor then declines.
  ASSERT_TRUE(object->SetValue("count", V8_PROPERTY_ATTRIBUTE_NONE));
  ASSERT_TRUE(object->SetValue("broken", V8_PROPERTY_ATTRIBUTE_NONE));
  ASSERT_TRUE(object->SetValue("other", V8_PROPERTY_ATTRIBUTE_NONE));
  // Without an accessor there is nothing to back such a property, so declaring it fails.
  EXPECT_FALSE(CefV8Value::CreateObject(nullptr, nullptr)->SetValue("count", V8_PROPERTY_ATTRIBUTE_NONE));
  context_->GetGlobal()->SetValue("acc", object, V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_EQ(Json("(() => { acc.count = 5; acc.count = 'x'; return [acc.count, acc.other]; })()"), "[5,null]");
  EXPECT_EQ(accessor->count, 5);
  EXPECT_EQ(Json("(() => { try { return acc.broken; } catch (e) { return e.message; } })()"), "\"cannot read\"");
  // Properties declared without attributes are enumerable and keep their order of declaration.
  EXPECT_EQ(Json("Object.keys(acc)"), "[\"count\",\"broken\",\"other\"]");
  // A read from native code goes through the accessor as well.
  EXPECT_EQ(object->GetValue("count")->GetIntValue(), 5);
  EXPECT_EQ(CefV8Value::CreateObject(nullptr, new NoInterceptor()), nullptr);
}

TEST_F(V8Test, NamesAndTextsCrossWholeAndInUnicode) {
  // The length covers the NUL: 6 + 1 + 5 = 12. Without it the string would end at "before".
  const std::u16string withNul(u"before\0after", 12);
  CefRefPtr<LambdaHandler> handler =
      new LambdaHandler([&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&, CefRefPtr<CefV8Value>&,
                            CefString& exception) {
        exception = CefString(withNul);
        return true;
      });
  // UTF-8 bytes, with the literal split before the last letter: a hex escape takes as many hex
  // digits as follow it, and "e" is one, so it would become part of the escape.
  const CefString greeting(
      "gr\xC3\xBC\xC3\x9F"
      "e");  // "grüße"
  auto global = context_->GetGlobal();
  ASSERT_TRUE(global->SetValue(greeting, CefV8Value::CreateFunction(greeting, handler), V8_PROPERTY_ATTRIBUTE_NONE));
  // The doubled backslashes leave the escapes to the script, and the comparison is made in the
  // page, so the text of the result stays plain ASCII.
  EXPECT_EQ(Json("globalThis['gr\\u00fc\\u00dfe'].name === 'gr\\u00fc\\u00dfe'"), "true");
  EXPECT_EQ(global->GetValue(greeting)->GetFunctionName(), greeting);
  // A handler's exception text reaches the page whole.
  EXPECT_EQ(Json("(() => { try { globalThis['gr\\u00fc\\u00dfe'](); } catch (e) {"
                 " return [e instanceof Error, e.message === 'before\\0after']; } })()"),
            "[true,true]");
  // A page exception's message reaches native code whole.
  auto thrower = Eval("(function () { throw new Error('before\\0after'); })");
  EXPECT_EQ(thrower->ExecuteFunction(nullptr, {}), nullptr);
  ASSERT_TRUE(thrower->HasException());
  // Compared as UTF-16 with the NUL inside, since withNul carries its length; a cut at the NUL
  // would leave only "before".
  EXPECT_EQ(thrower->GetException()->GetMessage().ToString16(), u"Uncaught Error: " + withNul);
  // Accessor-backed properties with such names too.
  auto object = CefV8Value::CreateObject(new CountingAccessor(), nullptr);
  ASSERT_TRUE(object->SetValue(greeting, V8_PROPERTY_ATTRIBUTE_NONE));
  global->SetValue("withAccessor", object, V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_EQ(Json("Object.getOwnPropertyDescriptor(withAccessor, 'gr\\u00fc\\u00dfe').get.name"), "\"gr\u00fc\u00dfe\"");
}

TEST_F(V8Test, PromisesSettleAtTheMicrotaskCheckpoint) {
  auto promise = CefV8Value::CreatePromise();
  auto rejected = CefV8Value::CreatePromise();
  ASSERT_TRUE(promise->IsPromise());
  auto global = context_->GetGlobal();
  global->SetValue("p", promise, V8_PROPERTY_ATTRIBUTE_NONE);
  global->SetValue("r", rejected, V8_PROPERTY_ATTRIBUTE_NONE);
  // The reactions are attached before either promise is settled, so each push into log comes from
  // a job that settling queues.
  Eval("globalThis.log = []; p.then(v => log.push('ok ' + v)); r.catch(e => log.push(e instanceof Error, e.message));");
  EXPECT_TRUE(promise->ResolvePromise(CefV8Value::CreateString("done")));
  // The text given here becomes the message of an Error, as the two entries pushed by the catch
  // show.
  EXPECT_TRUE(rejected->RejectPromise("Child window creation failed"));
  EXPECT_EQ(Json("log"), "[]");  // still inside the test's entered context
  // Leaving the context lets the queued jobs run; they ran in the order of settling by the time
  // log is read.
  context_->Exit();
  EXPECT_EQ(renderer_.Json(frame_, "log"), "[\"ok done\",true,\"Child window creation failed\"]");
  // Entered again before the next line, which makes a value and so needs a current context.
  ASSERT_TRUE(context_->Enter());
  // Settling a value that is no promise fails.
  EXPECT_FALSE(CefV8Value::CreateInt(1)->ResolvePromise(nullptr));
}

TEST_F(V8Test, ScriptPromiseJobsRunAfterTheScript) {
  // Left so that the script runs with no context entered around it, and the end of the script is
  // where its jobs run.
  context_->Exit();
  EXPECT_EQ(
      renderer_.Json(frame_, "(globalThis.order = ['sync'], Promise.resolve().then(() => order.push('job')), order)"),
      "[\"sync\"]");
  // A separate script sees the job's entry, which the first result, taken before the job ran, did
  // not have.
  EXPECT_EQ(renderer_.Json(frame_, "order"), "[\"sync\",\"job\"]");
  ASSERT_TRUE(context_->Enter());
}

TEST_F(V8Test, ValuesSurviveAForcedCollection) {
  int calls = 0;
  // No page variable refers to this object, so the handle alone has to keep it and what hangs from
  // it.
  auto object = Eval("({list: [1, 2, {deep: 'text'}]})");
  auto function = CefV8Value::CreateFunction(
      "count", new LambdaHandler([&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                                     CefRefPtr<CefV8Value>&, CefString&) { return ++calls, true; }));
  context_->GetGlobal()->SetValue("count", function, V8_PROPERTY_ATTRIBUTE_NONE);
  // Functions made and dropped: their handlers go with the next collection.
  for (int i = 0; i < 100; ++i)
    CefV8Value::CreateFunction("tmp", new LambdaHandler(nullptr));
  Eval("for (let i = 0; i < 20000; ++i) ({garbage: [i, String(i)]});");
  // The collections run outside the entered context, so nothing is kept merely by being in use
  // there.
  context_->Exit();
  renderer_.CollectGarbage();
  cef_embedder::CollectGarbage();
  ASSERT_TRUE(context_->Enter());
  // Walks the whole graph, because the inner objects were held only through the outer one.
  EXPECT_EQ(object->GetValue("list")->GetValue(2)->GetValue("deep")->GetStringValue().ToString(), "text");
  Eval("count(); count();");
  EXPECT_EQ(calls, 2);
}

TEST_F(V8Test, CollectionDuringAHandlerCallKeepsItsArguments) {
  CefRefPtr<LambdaHandler> handler =
      new LambdaHandler([](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& args,
                           CefRefPtr<CefV8Value>& retval, CefString&) {
        // The first collection tests the argument, the second one the string made after it, which
        // only its handle holds until it becomes the result.
        cef_embedder::CollectGarbage();
        auto made = CefV8Value::CreateString("made " + args[0]->GetValue("text")->GetStringValue().ToString());
        cef_embedder::CollectGarbage();
        retval = made;
        return true;
      });
  context_->GetGlobal()->SetValue("gc", CefV8Value::CreateFunction("gc", handler), V8_PROPERTY_ATTRIBUTE_NONE);
  // The object is a temporary of the call, and its text is built while the script runs. slice(0,
  // 0) adds an empty string, so the text is "xxx".
  EXPECT_EQ(Json("gc({text: 'x'.repeat(3) + String(Math.random()).slice(0, 0)})"), "\"made xxx\"");
}

}  // namespace
