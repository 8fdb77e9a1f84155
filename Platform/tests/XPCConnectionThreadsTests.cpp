// A connection and a listener of this process on the runtime's real threads, where a connection's queue runs
// on its socket thread and a message read there is handled in the same turn: exported methods and reply
// blocks still run on their connection's queue, one at a time, in the order the messages were sent.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Platform/tests/PlatformTestSupport.h"
#include "Platform/xpc/XPCConnection.h"
#include "Platform/xpc/XPCListener.h"

namespace {

using platform::PlistValue;

constexpr char kService[] = "app.quolt.test.xpc-threads";
constexpr char kEcho[] = "echo:withReply:";
constexpr int kMessages = 200;

platform::XPCInterface echoInterface() {
    return platform::XPCInterface(std::make_shared<const platform::XPCProtocol>(
        "XPCThreadsEcho", std::vector<platform::XPCMethod>{
                              {kEcho,
                               {platform::XPCValueClass::number},
                               std::vector<platform::XPCValueClass>{platform::XPCValueClass::number}}}));
}

// What both sides saw, guarded for the test thread.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int64_t> handled, replied;
    bool methodsOffQueue = false, repliesOffQueue = false, failed = false;
};

class EchoService : public platform::XPCListenerDelegate {
  public:
    explicit EchoService(Seen& seen) : seen_(seen) {}
    bool listenerShouldAcceptNewConnection(
        platform::XPCListener&, const std::shared_ptr<platform::XPCConnection>& connection) override {
        auto object = std::make_shared<platform::XPCExportedObject>();
        object->implement(kEcho, [this, weak = std::weak_ptr(connection)](std::vector<PlistValue> arguments,
                                                                          platform::XPCReplyBlock reply) {
            const auto connection = weak.lock();
            {
                std::lock_guard lock(seen_.mutex);
                seen_.handled.push_back(*arguments.at(0).asInteger());
                if (!connection || !connection->queue().isCurrent()) seen_.methodsOffQueue = true;
            }
            reply({arguments.at(0)});
        });
        connection->setExportedInterface(echoInterface());
        connection->setExportedObject(object);
        connection->resume();
        accepted_ = connection;
        return true;
    }

  private:
    Seen& seen_;
    std::shared_ptr<platform::XPCConnection> accepted_;
};

TEST(XPCConnectionThreads, MethodsAndRepliesRunOnTheirQueuesInSendingOrder) {
    testsupport::PlatformSandbox sandbox;
    Seen seen;
    auto service = std::make_shared<EchoService>(seen);
    auto listener = platform::XPCListener::machService(kService);
    listener->setDelegate(service);
    listener->resume();

    auto client = platform::XPCConnection::machService(kService);
    client->setRemoteObjectInterface(echoInterface());
    client->resume();
    auto proxy = client->remoteObjectProxyWithErrorHandler([&](const platform::PlatformError&) {
        std::lock_guard lock(seen.mutex);
        seen.failed = true;
        seen.changed.notify_all();
    });
    for (std::int64_t i = 0; i < kMessages; ++i) {
        proxy->send(kEcho, {PlistValue(i)},
                    [&, i, weak = std::weak_ptr(client)](std::vector<PlistValue> values) {
                        const auto connection = weak.lock();
                        std::lock_guard lock(seen.mutex);
                        if (values != std::vector<PlistValue>{PlistValue(i)}) seen.failed = true;
                        if (!connection || !connection->queue().isCurrent()) seen.repliesOffQueue = true;
                        seen.replied.push_back(i);
                        seen.changed.notify_all();
                    });
    }
    {
        std::unique_lock lock(seen.mutex);
        EXPECT_TRUE(seen.changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return seen.failed || seen.replied.size() == static_cast<std::size_t>(kMessages);
        }));
        std::vector<std::int64_t> inOrder;
        for (std::int64_t i = 0; i < kMessages; ++i) inOrder.push_back(i);
        EXPECT_FALSE(seen.failed);
        EXPECT_EQ(seen.handled, inOrder);
        EXPECT_EQ(seen.replied, inOrder);
        EXPECT_FALSE(seen.methodsOffQueue) << "an exported method ran off its connection's queue";
        EXPECT_FALSE(seen.repliesOffQueue) << "a reply block ran off its connection's queue";
    }
    client->invalidate();
    listener->invalidate();
}

}  // namespace
