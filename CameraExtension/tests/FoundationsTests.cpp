/*
 * Checks the building blocks under the camera without running one: the two lock wrappers, the
 * bounded queue and the default configuration with the stream format derived from it. Each test
 * builds its own objects, so the order of the tests does not matter. The queue tests fill a small
 * queue past its limit, catch the error it throws and then drain it, because the error alone does
 * not tell which element was kept.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CameraExtension/BoundedSafeQueue.h"
#include "CameraExtension/CameraFormat.h"

using Queue = BoundedSafeQueue<std::string>;
using Policy = Queue::PreservationPolicy;

namespace {
// Takes elements until the queue reports none, so the result is in dequeue order and the caller's
// queue ends up empty.
std::vector<std::string> drain(Queue& queue) {
    std::vector<std::string> elements;
    while (auto element = queue.dequeue()) elements.push_back(*element);
    return elements;
}
}  // namespace

TEST(LockWrappers, RunTheBodyUnderTheLockAndReleaseItOnError) {
    OSAllocatedUnfairLock allocated;
    LegacyUnfairLock legacy;
    // Both wrappers go through their common base, so one body tests them alike; the casts give the
    // list a single element type.
    for (UncheckedLockable* lock :
         {static_cast<UncheckedLockable*>(&allocated), static_cast<UncheckedLockable*>(&legacy)}) {
        EXPECT_EQ(lock->withLockUnchecked([] { return 42; }), 42);
        // The exception must leave the call and still release the lock. The next call takes the
        // same lock again and could not run its body if it were still held.
        EXPECT_THROW(lock->withLockUnchecked([]() -> int { throw std::runtime_error("body"); }),
                     std::runtime_error);
        EXPECT_EQ(lock->withLockUnchecked([] { return std::string("free again"); }), "free again");

        // Counts the threads inside the locked body. fetch_add returns the earlier value: 0 when a
        // thread is alone, 1 when the other is inside too. Atomics keep the check itself well
        // defined even if the lock fails to exclude.
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        auto work = [&] {
            for (int i = 0; i < 2000; ++i) {
                lock->withLockUnchecked([&] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    inside.fetch_sub(1);
                });
            }
        };
        std::thread a(work), b(work);
        // Both threads capture these locals by reference, so they must end before the result is
        // read and the locals go out of scope.
        a.join();
        b.join();
        EXPECT_FALSE(overlapped.load());
    }
}

TEST(BoundedSafeQueue, RefusesACapacityBelowOne) {
    // 0 is the highest capacity that is refused; -3 shows that the message carries the sign.
    for (std::int64_t capacity : {0, -3}) {
        try {
            Queue queue(capacity, Policy::oldest);
            ADD_FAILURE();
        } catch (const Queue::Error& error) {
            EXPECT_EQ(error.errorCode(), 0);
            EXPECT_EQ(error.errorMessage(), "Invalid capacity: " + std::to_string(capacity));
            EXPECT_EQ(error.errorDomain(), "CameraExtension.BoundedSafeQueue");
        }
    }
}

TEST(BoundedSafeQueue, AFullQueueFollowsItsPolicy) {
    // With room for one, adding "b" pushes out "a". The enqueue throws although "b" was stored:
    // the error reports the element that was lost, not a failed call.
    Queue newest(1, Policy::newest);
    newest.enqueue("a");
    try {
        newest.enqueue("b");
        ADD_FAILURE();
    } catch (const Queue::Error& error) {
        EXPECT_EQ(error.errorCode(), 1);
        EXPECT_EQ(error.errorMessage(), "Full queue dropped: a");
    }
    EXPECT_EQ(drain(newest), (std::vector<std::string>{"b"}));

    // Here the waiting element stays and the new one is refused, so the error carries "b" and the
    // queue still holds "a".
    Queue oldest(1, Policy::oldest);
    oldest.enqueue("a");
    try {
        oldest.enqueue("b");
        ADD_FAILURE();
    } catch (const Queue::Error& error) {
        EXPECT_EQ(error, Queue::Error(Queue::Error::queueIsFull{"b"}));
    }
    EXPECT_EQ(drain(oldest), (std::vector<std::string>{"a"}));

    // The third element exceeds the capacity of 2, yet nothing is thrown or lost and the order
    // holds. A throw here would fail the test, as nothing catches it.
    Queue grow(2, Policy::grow);
    for (const char* element : {"a", "b", "c"}) grow.enqueue(element);
    EXPECT_EQ(drain(grow), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(grow.dequeue(), std::nullopt);
    // An error made from the bare code has no element to name, so its message says "nil".
    EXPECT_EQ(Queue::Error::fromRawValue(1)->errorMessage(), "Full queue dropped: nil");
}

TEST(BoundedSafeQueue, DequeuesByCountOnlyWhenThePredicateAgrees) {
    Queue queue(5, Policy::oldest);
    // The predicate is given the number of elements held. With one, 1 > 1 is false and nothing is
    // taken; with two, 2 > 1 holds and the oldest comes out. That "older" is returned then shows
    // that the refused call had left it in place.
    auto moreThanOne = [](std::int64_t count) { return count > 1; };
    queue.enqueue("older");
    EXPECT_EQ(queue.dequeue(moreThanOne), std::nullopt);
    queue.enqueue("newer");
    EXPECT_EQ(queue.dequeue(moreThanOne), "older");
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"newer"}));
}

TEST(CameraConfiguration, IsTheVistrelCamera) {
    const VirtualCameraExtension::VoveveConfiguration configuration;
    EXPECT_EQ(configuration.name(), "Vistrel");
    EXPECT_EQ(configuration.deviceUUID().uuidString(), "54E37095-DA8C-4CE4-A5A3-3E8BA152F7BD");
    EXPECT_EQ(configuration.cameraStreamUUID().uuidString(), "F01D9B35-96B2-4E3C-A4A1-9F8B013FB301");
    EXPECT_EQ(configuration.sinkStreamUUID().uuidString(), "F01D9B35-96B2-4E3C-A4A1-9F8B013FB302");
    // One thirtieth of a second, the inverse of the frame rate. The format below uses it as both
    // minimum and maximum, which fixes the rate.
    EXPECT_EQ(CameraFormat::frameDuration(configuration), CMTimeMake(1, 30));
    const auto format = CameraFormat::videoStreamFormat(configuration);
    EXPECT_EQ(format.formatDescription->codecType(), fourCC("420v"));
    EXPECT_EQ(format.formatDescription->dimensions(), (CMVideoDimensions{1920, 1080}));
    EXPECT_EQ(format.minFrameDuration, CMTimeMake(1, 30));
    EXPECT_EQ(format.maxFrameDuration, CMTimeMake(1, 30));
    EXPECT_TRUE(format.validFrameDurations.empty());
}
