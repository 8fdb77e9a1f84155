// Page calls of direct handlers: the views of their arguments, their results written in place, their
// exceptions, the values they keep, and the counted Execute adapted onto them.
#include <bit>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Platform/cef/CefV8Call.h"
#include "Platform/cef/CefV8Embedder.h"
#include "Platform/cef/testing/V8TestSupport.h"

namespace {

using cef_test_support::LambdaDirectHandler;
using cef_test_support::V8Test;

// What a view reads, as one line: the kinds it answers true to, then its bool, int, uint, double and
// string content.
std::string Reads(const CefV8ValueView& v) {
  // Kinds are joined in the order of the table, so -7, which answers true to both int and double,
  // starts its line with "int,double".
  std::string kinds;
  const std::pair<const char*, bool> tests[] = {
      {"undefined", v.IsUndefined()}, {"null", v.IsNull()},     {"bool", v.IsBool()},     {"int", v.IsInt()},
      {"uint", v.IsUInt()},           {"double", v.IsDouble()}, {"string", v.IsString()}, {"object", v.IsObject()}};
  for (const auto& [name, is] : tests) {
    if (is)
      kinds += std::string(kinds.empty() ? "" : ",") + name;
  }
  // Each getter is read whatever the kind, so a line also pins what the getters of other kinds
  // return. std::to_string prints six decimals and keeps the sign of a zero, which is how
  // "-0.000000" tells -0 from 0.
  return kinds + " " + (v.GetBoolValue() ? "true" : "false") + " " + std::to_string(v.GetIntValue()) + " " +
         std::to_string(v.GetUIntValue()) + " " + std::to_string(v.GetDoubleValue()) + " '" +
         v.GetStringValue().ToString() + "'";
}

class V8DirectCallTest : public V8Test {
 protected:
  // Puts the body behind a global function of the page and keeps its handler in handler_. A failed
  // ASSERT_TRUE here returns from Define only, so the test goes on and fails at its first call.
  void Define(const std::string& name, LambdaDirectHandler::Body body) {
    handler_ = new LambdaDirectHandler(std::move(body));
    ASSERT_TRUE(
        context_->GetGlobal()->SetValue(name, CefV8Value::CreateFunction(name, handler_), V8_PROPERTY_ATTRIBUTE_NONE));
  }
  // The handler of the latest Define, kept so that a test can compare it with the one the page
  // function reports.
  CefRefPtr<LambdaDirectHandler> handler_;
};

TEST_F(V8DirectCallTest, ArgumentsReadAsTheirHandlesReadThem) {
  // Captured by reference like the other tests' locals, so the page may call the function only
  // while the test body runs.
  std::vector<std::string> seen;
  std::vector<std::string> seenThroughHandles;
  Define("look", [&](CefV8Call& call) {
    // One past the last argument reads as undefined.
    for (std::size_t i = 0; i <= call.argumentCount(); ++i) {
      seen.push_back(Reads(call.argument(i)));
      // The one-call int read agrees with the view's check and read.
      const auto view = call.argument(i);
      // 2 ** 31 shows why the check comes first: GetIntValue alone would give -2147483648, while
      // the view is no int and intArgument must give nullopt.
      EXPECT_EQ(call.intArgument(i), view.IsInt() ? std::optional(view.GetIntValue()) : std::nullopt);
      auto handle = call.argument(i).Handle();
      // The three parts run together without separators: -7 gives "1-7", and a string gives "00"
      // followed by its text.
      seenThroughHandles.push_back(std::to_string(handle->IsInt()) + std::to_string(handle->GetIntValue()) +
                                   handle->GetStringValue().ToString());
    }
    return true;
  });
  // The number rows sit at the edges of the ranges. 2 ** 31 is one past the largest int, so it is
  // a uint and its int read wraps to -2147483648; 2 ** 32 + 5 fits neither and reads as 5, its
  // remainder modulo 2 ** 32. -7 read as uint is 4294967296 - 7 = 4294967289. The other kinds are
  // not converted: true reads as int 0, and a string reads as bool false.
  const struct {
    const char* argument;
    const char* reads;
  } cases[] = {
      {"undefined", "undefined false 0 0 0.000000 ''"},
      {"null", "null false 0 0 0.000000 ''"},
      {"true", "bool true 0 0 0.000000 ''"},
      {"-7", "int,double false -7 4294967289 -7.000000 ''"},
      {"-0", "double false 0 0 -0.000000 ''"},
      {"2 ** 31", "uint,double false -2147483648 2147483648 2147483648.000000 ''"},
      {"2 ** 32 + 5", "double false 5 5 4294967301.000000 ''"},
      {"1.5", "double false 1 1 1.500000 ''"},
      {"NaN", "double false 0 0 nan ''"},
      {"'t\\u00e9xt'", "string false 0 0 0.000000 't\xc3\xa9xt'"},
      {"({})", "object false 0 0 0.000000 ''"},
  };
  for (const auto& c : cases) {
    seen.clear();
    seenThroughHandles.clear();
    Eval(std::string("look(") + c.argument + ")");
    // One argument gives two entries, the argument and the read past it. This must stop the test
    // on failure, because the lines below index both.
    ASSERT_EQ(seen.size(), 2u) << c.argument;
    EXPECT_EQ(seen[0], c.reads) << c.argument;
    EXPECT_EQ(seen[1], "undefined false 0 0 0.000000 ''") << c.argument;
    // The handle made from a view holds the same value.
    CefRefPtr<CefV8Value> direct = Eval(c.argument);
    // The argument's text is evaluated a second time here, so ({}) is a different object; the
    // comparison is therefore by content and not by identity.
    EXPECT_EQ(seenThroughHandles[0], std::to_string(direct->IsInt()) + std::to_string(direct->GetIntValue()) +
                                         direct->GetStringValue().ToString())
        << c.argument;
  }
}

TEST_F(V8DirectCallTest, ResultsWrittenInPlaceReachThePage) {
  Define("give", [&](CefV8Call& call) {
    // A mode without a branch, such as 'unset', falls through to return true with nothing set, and
    // the page gets undefined.
    const std::string mode = call.argument(0).GetStringValue().ToString();
    if (mode == "int") {
      call.SetInt(-3);
    } else if (mode == "uint") {
      // Above 2147483647, so it would reach the page as a negative number if it were passed on as
      // an int.
      call.SetUInt(4000000000u);
    } else if (mode == "double") {
      call.SetDouble(1.5);
    } else if (mode == "nan") {  // a NaN whose bits would read as the integer 5 reaches the page as NaN
      call.SetDouble(std::bit_cast<double>(std::uint64_t{0xfff8800000000005ULL}));
    } else if (mode == "string") {
      // The length 3 is given because a constructor that looks for the terminator would stop at
      // the NUL after "a". The page then checks the length and that the middle character is 0.
      EXPECT_TRUE(call.SetString(CefString(std::u16string(u"a\0b", 3))));
    } else if (mode == "bool") {
      call.SetBool(true);
    } else if (mode == "null") {
      call.SetNull();
    } else if (mode == "argument") {  // the second argument given back: the same object
      call.SetValue(call.argument(1));
    } else if (mode == "handle") {
      call.SetValue(CefV8Value::CreateString("made"));
    } else if (mode == "no handle") {
      // The int is set first so that the null handle has something to replace: the page must get
      // undefined, not 1.
      call.SetInt(1);
      call.SetValue(CefRefPtr<CefV8Value>());
    } else if (mode == "last counts") {
      // Setters of different kinds follow each other, so anything left over from an earlier one
      // would show in place of the final false.
      call.SetInt(1);
      call.SetString("two");
      call.SetUndefined();
      call.SetBool(false);
    } else if (mode == "unhandled") {  // not handled: undefined, whatever was set
      call.SetInt(5);
      return false;
    }
    return true;
  });
  // JSON has no form for undefined, so those rows compare typeof. The 'argument' row compares with
  // === inside the page, since a copy of the object would give the same JSON.
  const struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"give('int')", "-3"},
      {"give('uint')", "4000000000"},
      {"give('double')", "1.5"},
      {"[typeof give('nan'), Number.isNaN(give('nan'))]", "[\"number\",true]"},
      {"[give('string').length, give('string').charCodeAt(1)]", "[3,0]"},
      {"give('bool')", "true"},
      {"give('null')", "null"},
      {"(() => { const o = {}; return give('argument', o) === o; })()", "true"},
      {"give('handle')", "\"made\""},
      {"typeof give('no handle')", "\"undefined\""},
      {"give('last counts')", "false"},
      {"typeof give('unhandled')", "\"undefined\""},
      {"typeof give('unset')", "\"undefined\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Json(c.call), c.result) << c.call;
}

TEST_F(V8DirectCallTest, SeesItsNameAndReceiver) {
  CefString seenName;
  CefRefPtr<CefV8Value> seenReceiver;
  Define("who", [&](CefV8Call& call) {
    // Both are read after the call has returned, so the receiver's handle must stay usable beyond
    // the call.
    seenName = call.name();
    seenReceiver = call.receiver();
    return true;
  });
  Eval("who()");
  EXPECT_EQ(seenName.ToString(), "who");
  EXPECT_TRUE(seenReceiver->IsSame(context_->GetGlobal()));
  // The same function object becomes a property of target. The receiver thus follows from how the
  // function is called, not from the object it was first set on.
  auto target = Eval("globalThis.target = {who}; target");
  Eval("target.who()");
  EXPECT_TRUE(seenReceiver->IsSame(target));
  EXPECT_EQ(Json("[who.name, typeof who]"), "[\"who\",\"function\"]");
}

TEST_F(V8DirectCallTest, ExceptionsReachThePageAsErrorsAndNestedOnesAsTheyWere) {
  Define("fail", [&](CefV8Call& call) {
    const std::string mode = call.argument(0).GetStringValue().ToString();
    if (mode == "throw") {
      // Set before the exception to show that the throw wins over a result already written.
      call.SetInt(1);
      // Eight units with the NUL counted: 3 + 1 + 4. The page checks the length and reads 0 at
      // index 3.
      call.exception() = CefString(std::u16string(u"bad\0news", 8));
    } else if (mode == "unhandled") {  // an exception text of an unhandled call is not thrown
      call.exception() = "ignored";
      return false;
    } else {  // calls the page function given second, rethrowing or keeping what it throws
      auto function = call.argument(1).Handle();
      // Must come before the call. With "rethrow" the page's catch gets the thrown 42 itself, not
      // an Error around it; with "keep" the exception stays on this handle and the page sees only
      // the bool.
      function->SetRethrowExceptions(mode == "rethrow");
      auto result = function->ExecuteFunction(nullptr, {});
      // True only if the call gave no value and left an exception, so () => 1 gives false.
      call.SetBool(!result && function->HasException());
    }
    return true;
  });
  const struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"(() => { try { fail('throw'); return 'none'; } catch (e) { return [e instanceof Error, e.message.length, "
       "e.message.charCodeAt(3)]; } })()",
       "[true,8,0]"},
      {"typeof fail('unhandled')", "\"undefined\""},
      {"(() => { try { return fail('rethrow', () => { throw 42; }); } catch (e) { return ['caught', e]; } })()",
       "[\"caught\",42]"},
      {"fail('keep', () => { throw 42; })", "true"},
      // A page that catches one call's exception makes the next call clean.
      {"(() => { try { fail('throw'); } catch (e) {} return fail('keep', () => 1); })()", "false"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Json(c.call), c.result) << c.call;
}

TEST_F(V8DirectCallTest, ViewsResultsAndKeptHandlesHoldTheirValuesAcrossACollection) {
  std::vector<CefRefPtr<CefV8Value>> kept;
  Define("keep", [&](CefV8Call& call) {
    // This view is taken before the collection and read after it, while argument 1 is viewed anew
    // afterwards, so both uses are covered.
    const CefV8ValueView text = call.argument(0);
    kept.push_back(text.Handle());
    kept.push_back(call.argument(1).Handle());
    EXPECT_TRUE(call.SetString("result made before a collection"));
    // A full collection moves young values: the views, the result and the handles follow them.
    cef_embedder::CollectGarbage();
    EXPECT_EQ(text.GetStringValue().ToString(), "fresh text 1");
    EXPECT_EQ(call.argument(1).GetStringValue().ToString(), "fresh text 2");
    return true;
  });
  // Both texts are put together while the script runs, so they are new strings and not literals of
  // the script. Math.random() is below 1, so the first always ends in 1.
  EXPECT_EQ(Json("keep('fresh text ' + (Math.random() < 2 ? 1 : 0), ['fresh text', 2].join(' '))"),
            "\"result made before a collection\"");
  // The call is over by now, so this collection tests the kept handles without the call's
  // arguments behind them.
  cef_embedder::CollectGarbage();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]->GetStringValue().ToString(), "fresh text 1");
  EXPECT_EQ(kept[1]->GetStringValue().ToString(), "fresh text 2");
}

TEST_F(V8DirectCallTest, ExecuteAdaptsTheCountedCallOntoTheHandler) {
  Define("add", [&](CefV8Call& call) {
    if (call.argument(0).IsString()) {
      call.exception() = "no strings";
      return true;
    }
    // Each term shows one part of the call: the first argument, the count and the receiver. 40
    // with two arguments on the global gives 40 + 2 + 100 = 142; 1 alone on another object gives 1
    // + 1 + 0 = 2.
    call.SetInt(call.argument(0).GetIntValue() + static_cast<int>(call.argumentCount()) +
                (call.receiver()->IsSame(context_->GetGlobal()) ? 100 : 0));
    return true;
  });
  // The handler behind the page function is the direct one.
  CefRefPtr<CefV8Handler> handler = context_->GetGlobal()->GetValue("add")->GetFunctionHandler();
  ASSERT_EQ(handler.get(), static_cast<CefV8Handler*>(handler_.get()));

  CefRefPtr<CefV8Value> retval;
  CefString exception;
  // A null object stands for the global as receiver, which adds the 100.
  ASSERT_TRUE(
      handler->Execute("add", nullptr, {CefV8Value::CreateInt(40), CefV8Value::CreateNull()}, retval, exception));
  EXPECT_EQ(retval->GetIntValue(), 142);  // 40, two arguments, the global as receiver
  ASSERT_TRUE(handler->Execute("add", CefV8Value::CreateObject(nullptr, nullptr), {CefV8Value::CreateInt(1)}, retval,
                               exception));
  EXPECT_EQ(retval->GetIntValue(), 2);
  EXPECT_TRUE(exception.empty());
  // A call that sets an exception still counts as handled, so Execute returns true and the caller
  // has to look at the text.
  ASSERT_TRUE(handler->Execute("add", nullptr, {CefV8Value::CreateString("x")}, retval, exception));
  EXPECT_EQ(exception.ToString(), "no strings");

  // Off the renderer thread, and outside any context, there is nothing to call with.
  bool offThread = true;
  // Joined at once, so offThread is written before it is read; it starts as true so that only a
  // refused call can make it false.
  std::thread([&] {
    CefRefPtr<CefV8Value> unused;
    CefString text;
    offThread = handler->Execute("add", nullptr, {}, unused, text);
  }).join();
  EXPECT_FALSE(offThread);
  context_->Exit();
  CefString text;
  EXPECT_FALSE(handler->Execute("add", nullptr, {}, retval, text));
  // Enters the context again so that the test leaves it entered, as it found it.
  EXPECT_TRUE(context_->Enter());
}

}  // namespace
