// The table of requests that wait for the browser's answer: a sent request is kept until taken, a
// request whose message did not leave is forgotten at once, a released context's requests are
// forgotten (in key order, each handed over), and numbered keys wrap and skip pending ones.
#include <gmock/gmock.h>

#include <cstdint>
#include <limits>
#include <string>

#include "Helper/common/pending_requests.h"
#include "Platform/cef/testing/LogCapture.h"
#include "Platform/cef/testing/V8TestSupport.h"

namespace {

using ::testing::ElementsAre;

struct Request {
  CefRefPtr<CefV8Context> context;
  int tag = 0;
};

class PendingRequestsTest : public cef_test_support::V8Test {
 protected:
  static CefRefPtr<CefProcessMessage> Message(const std::string& name) { return CefProcessMessage::Create(name); }
  std::vector<std::string> SentNames(const CefRefPtr<cef_testing::TestFrame>& frame) {
    std::vector<std::string> names;
    for (const auto& sent : frame->TakeSent())
      names.push_back(sent.message->GetName().ToString());
    return names;
  }
};

TEST_F(PendingRequestsTest, ASentRequestWaitsUntilItsAnswerTakesIt) {
  quolt::PendingRequests<std::string, Request> table;
  EXPECT_TRUE(table.Send("a", Request{context_, 1}, Message("Ask.A")));
  EXPECT_THAT(SentNames(frame_), ElementsAre("Ask.A"));
  EXPECT_EQ(table.Find("a")->tag, 1);
  EXPECT_TRUE(table.Contains("a"));
  const auto taken = table.Take("a");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->tag, 1);
  EXPECT_FALSE(table.Take("a"));  // answered once only
  EXPECT_TRUE(table.entries().empty());
}

TEST_F(PendingRequestsTest, AMessageThatDoesNotLeaveForgetsItsRequestAtOnce) {
  cef_testing::LogCapture log;
  quolt::PendingRequests<std::int32_t, Request> table;
  context_->Exit();  // no current context: nothing can be sent
  EXPECT_FALSE(table.Send(1, Request{context_, 1}, Message("Ask.Nowhere")));
  // A context whose frame went away with its browser.
  auto other = renderer_.CreateBrowser();
  auto otherContext = other->mainFrame()->GetV8Context();
  ASSERT_TRUE(otherContext->Enter());
  other->mainFrame()->Detach();
  EXPECT_FALSE(table.Send(2, Request{otherContext, 2}, Message("Ask.Detached")));
  otherContext->Exit();
  ASSERT_TRUE(context_->Enter());
  EXPECT_TRUE(table.entries().empty());
  EXPECT_EQ(log.Messages().size(), 2u);
}

TEST_F(PendingRequestsTest, ReleasingAContextForgetsItsRequestsInKeyOrder) {
  auto child = renderer_.AddFrame(browser_, "child");
  CefRefPtr<CefV8Context> childContext = child->GetV8Context();
  quolt::PendingRequests<std::string, Request> table;
  ASSERT_TRUE(table.Send("b", Request{context_, 2}, Message("Ask")));
  ASSERT_TRUE(table.Send("a", Request{context_, 1}, Message("Ask")));
  ASSERT_TRUE(childContext->Enter());
  ASSERT_TRUE(table.Send("c", Request{childContext, 3}, Message("Ask")));
  childContext->Exit();
  // A request of a context that went without its release being reported.
  auto gone = renderer_.CreateBrowser();
  CefRefPtr<CefV8Context> goneContext = gone->mainFrame()->GetV8Context();
  ASSERT_TRUE(goneContext->Enter());
  ASSERT_TRUE(table.Send("d", Request{goneContext, 4}, Message("Ask")));
  goneContext->Exit();
  renderer_.DestroyBrowser(gone);

  std::vector<std::string> forgotten;
  const auto note = [&](const std::string& key, const Request& request) {
    forgotten.push_back(key + std::to_string(request.tag));
    EXPECT_FALSE(table.Contains(key));  // out of the table before it is handed over
  };
  table.ForgetContext(nullptr, true, note);
  EXPECT_EQ(table.entries().size(), 4u);
  table.ForgetContext(context_, false, note);
  EXPECT_THAT(forgotten, ElementsAre("a1", "b2"));
  forgotten.clear();
  table.ForgetContext(childContext, true, note);  // with the dead ones
  EXPECT_THAT(forgotten, ElementsAre("c3", "d4"));
  EXPECT_TRUE(table.entries().empty());
}

TEST_F(PendingRequestsTest, NumbersWrapToOneAndSkipPendingOnes) {
  quolt::PendingRequests<std::int32_t, Request> table;
  std::int32_t last = 0;
  EXPECT_EQ(table.TakeNumber(last), 1);
  ASSERT_TRUE(table.Send(1, Request{context_}, Message("Ask")));
  ASSERT_TRUE(table.Send(3, Request{context_}, Message("Ask")));
  EXPECT_EQ(table.TakeNumber(last), 2);
  EXPECT_EQ(table.TakeNumber(last), 4);  // 3 is pending
  last = std::numeric_limits<std::int32_t>::max() - 1;
  EXPECT_EQ(table.TakeNumber(last), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(table.TakeNumber(last), 2);  // wrapped past the pending 1
  EXPECT_EQ(last, 2);
}

}  // namespace
