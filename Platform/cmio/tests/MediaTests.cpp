/*
 * Drives pixel buffers, format descriptions, sample buffers, the bounded queue and
 * reference-counted objects, checking returned codes as well as results. Buffers made by one
 * helper feed descriptions, a buffer and its description feed samples, and samples fill the queue.
 * Two socket helpers hand a descriptor to a forked child, so the sharing test can look at the same
 * memory from another process. Failures are provoked with bad arguments or with a scoped fault
 * that names an operation and the code it should return.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "Platform/coremedia/CFObjects.h"
#include "Platform/coremedia/HostClock.h"
#include "Platform/coremedia/MediaFaults.h"
#include "Platform/coremedia/SimpleQueue.h"
#include "Platform/runtime/TaskEnvironment.h"

namespace {

// A failed creation is recorded but does not stop the caller, because gtest's fatal assertions
// cannot be used in a function that returns a value.
CVPixelBufferRef makeBuffer(std::size_t width, std::size_t height, OSType format) {
    CVPixelBufferRef buffer;
    EXPECT_EQ(CVPixelBufferCreate(width, height, format, &buffer), kCVReturnSuccess);
    return buffer;
}

// Sends `fd` over a Unix socket (SCM_RIGHTS).
bool sendDescriptor(int socket, int fd) {
    // Ancillary data needs at least one ordinary byte to travel with on a stream socket; its value
    // is ignored.
    char byte = 'x';
    iovec io{&byte, 1};
    // Aligned for cmsghdr because the buffer is accessed through a header pointer. CMSG_SPACE
    // counts the header and trailing padding, while CMSG_LEN below leaves that padding out.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(socket, &message, 0) == 1;
}

// Gives a new descriptor of this process for the same open file, or -1 when the read fails, the
// peer has closed (recvmsg returns 0) or no descriptor came along.
int receiveDescriptor(int socket) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket, &message, 0) != 1) return -1;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

}  // namespace

TEST(PixelBuffer, LaysOutBiPlanarAndPackedFormats) {
    // Odd sizes show that the half-size chroma plane rounds up: (1921 + 1) / 2 = 961 and (1081 +
    // 1) / 2 = 541.
    auto nv12 = makeBuffer(1921, 1081, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    ASSERT_TRUE(nv12);
    EXPECT_TRUE(nv12->isPlanar());
    EXPECT_EQ(nv12->planeCount(), 2u);
    EXPECT_EQ(nv12->widthOfPlane(1), 961u);
    EXPECT_EQ(nv12->heightOfPlane(1), 541u);
    EXPECT_GE(nv12->bytesPerRowOfPlane(0), 1921u);
    // A chroma sample is a pair of bytes, so a row needs at least 961 * 2 = 1922 bytes. Rows may
    // be padded, hence the lower bounds.
    EXPECT_GE(nv12->bytesPerRowOfPlane(1), 961u * 2);
    // The planes account for the whole size: nothing is added beyond each plane's row stride times
    // its height.
    EXPECT_EQ(nv12->dataSize(), nv12->bytesPerRowOfPlane(0) * 1081 + nv12->bytesPerRowOfPlane(1) * 541);

    auto bgra = makeBuffer(1920, 1080, kCVPixelFormatType_32BGRA);
    ASSERT_TRUE(bgra);
    EXPECT_FALSE(bgra->isPlanar());
    // A packed format reports zero planes, not one.
    EXPECT_EQ(bgra->planeCount(), 0u);
    EXPECT_GE(bgra->bytesPerRow(), 1920u * 4);
}

TEST(PixelBuffer, RefusesBadSizesAndFormatsAndInjectedFailures) {
    CVPixelBufferRef buffer;
    EXPECT_EQ(CVPixelBufferCreate(0, 10, kCVPixelFormatType_32BGRA, &buffer), kCVReturnInvalidSize);
    EXPECT_EQ(CVPixelBufferCreate(16385, 10, kCVPixelFormatType_32BGRA, &buffer), kCVReturnInvalidSize);
    EXPECT_EQ(CVPixelBufferCreate(10, 10, fourCC("yuvs"), &buffer), kCVReturnInvalidPixelFormat);
    {
        // The fault is used up by one call: the first creation in this scope returns the injected
        // code and the second succeeds.
        ScopedMediaFault fault(MediaOperation::pixelBufferCreate, kCVReturnAllocationFailed);
        EXPECT_EQ(CVPixelBufferCreate(10, 10, kCVPixelFormatType_32BGRA, &buffer), kCVReturnAllocationFailed);
        EXPECT_FALSE(buffer);
        EXPECT_EQ(CVPixelBufferCreate(10, 10, kCVPixelFormatType_32BGRA, &buffer), kCVReturnSuccess);
    }
    EXPECT_TRUE(buffer);
}

TEST(PixelBuffer, BaseAddressOnlyWhileLocked) {
    auto buffer = makeBuffer(64, 64, kCVPixelFormatType_32BGRA);
    EXPECT_EQ(buffer->baseAddress(), nullptr);
    // An unlock without a matching lock is an error and not a silent no-op.
    EXPECT_EQ(buffer->unlockBaseAddress(0), kCVReturnInvalidArgument);
    ASSERT_EQ(buffer->lockBaseAddress(0), kCVReturnSuccess);
    ASSERT_NE(buffer->baseAddress(), nullptr);
    buffer->baseAddress()[0] = 7;
    // Even while locked, a packed buffer has no address for plane 1.
    EXPECT_EQ(buffer->baseAddressOfPlane(1), nullptr);
    EXPECT_EQ(buffer->unlockBaseAddress(0), kCVReturnSuccess);
    EXPECT_EQ(buffer->baseAddress(), nullptr);
}

// The other process of these tests says how it fared by its exit status.
enum ReaderOutcome {
    readerSaw = 0,
    // Counting on from 2 gives 3, 4 and 5 to the next outcomes, so none is confused with the
    // common failure status 1.
    readerMapFailed = 2,
    readerMissedPixels,
    readerWrote,
    readerMissedUpdate
};

// Another process maps the buffer it was sent without copying; only the maker's mapping can change the
// pixels, and it still can after the memory was sealed.
TEST(PixelBuffer, CrossesToAnotherProcessByItsDescriptorAndOnlyItsMakerCanWriteIt) {
    auto buffer = makeBuffer(320, 240, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    // Stays locked until the child has exited, since the maker writes through this mapping again
    // halfway through.
    buffer->lockBaseAddress(0);
    buffer->baseAddressOfPlane(0)[5] = 0x42;
    buffer->baseAddressOfPlane(1)[3] = 0x24;
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    // The child reports through _exit alone: it must not return into gtest or run the exit
    // handlers and buffered output it inherited from the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each process closes the other's end. If a copy stayed open here, the child would wait
        // forever for a parent that had died, instead of seeing the end of the stream.
        close(sockets[0]);
        // A failed receive needs no check of its own: -1 is refused by the mapping call and ends
        // as readerMapFailed.
        const int fd = receiveDescriptor(sockets[1]);
        CVPixelBufferRef mapped;
        if (CVPixelBufferCreateWithSharedMemory(fd, 320, 240, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                                &mapped) != kCVReturnSuccess)
            _exit(readerMapFailed);
        mapped->lockBaseAddress(kCVPixelBufferLock_ReadOnly);
        if (mapped->baseAddressOfPlane(0)[5] != 0x42 || mapped->baseAddressOfPlane(1)[3] != 0x24)
            _exit(readerMissedPixels);
        // However the memory is opened again, it cannot be written or mapped writable.
        const auto path = "/proc/self/fd/" + std::to_string(fd);
        // Opening through /proc makes a fresh open file with its own access mode, not a duplicate
        // of fd. If the open itself is refused, the loop skips the -1.
        const int reopened = open(path.c_str(), O_RDWR | O_CLOEXEC);
        for (const int descriptor : {fd, reopened}) {
            if (descriptor < 0) continue;
            // One success among three ways of changing the memory is enough to fail: a writable
            // shared mapping, a plain write, or punching a hole, which would zero the first 4096
            // bytes.
            if (mmap(nullptr, mapped->dataSize(), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0) !=
                    MAP_FAILED ||
                pwrite(descriptor, "x", 1, 0) >= 0 ||
                fallocate(descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096) == 0)
                _exit(readerWrote);
        }
        // The maker's next picture shows through this process's mapping.
        char byte = 'r';
        // The byte says the old pixels have been checked, and the answer says the new one is in
        // place. Without this exchange 0x43 could arrive before the check for 0x42.
        if (write(sockets[1], &byte, 1) != 1 || read(sockets[1], &byte, 1) != 1) _exit(readerMissedUpdate);
        _exit(mapped->baseAddressOfPlane(0)[5] == 0x43 ? readerSaw : readerMissedUpdate);
    }
    // With this copy closed, the read below returns 0 if the child exits early, instead of
    // blocking.
    close(sockets[1]);
    ASSERT_TRUE(sendDescriptor(sockets[0], buffer->fileDescriptor()));
    char byte = 0;
    EXPECT_EQ(read(sockets[0], &byte, 1), 1);
    // Must come before the answering byte, which lets the child look for the new value.
    buffer->baseAddressOfPlane(0)[5] = 0x43;
    EXPECT_EQ(write(sockets[0], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(sockets[0]);
    buffer->unlockBaseAddress(0);
    // The exit status has a meaning only if the child was not killed by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), readerSaw);
    // In this process too, only the first mapping writes.
    EXPECT_EQ(
        mmap(nullptr, buffer->dataSize(), PROT_READ | PROT_WRITE, MAP_SHARED, buffer->fileDescriptor(), 0),
        MAP_FAILED);
}

TEST(PixelBuffer, SharedMemorySmallerThanTheLayoutOrNotSealedIsRefused) {
    auto small = makeBuffer(16, 16, kCVPixelFormatType_32BGRA);
    CVPixelBufferRef mapped;
    // Our own buffers' size cannot change, in this or any process.
    EXPECT_NE(ftruncate(small->fileDescriptor(), 0), 0);
    EXPECT_NE(ftruncate(small->fileDescriptor(), 1 << 20), 0);
    // Memory that could still shrink under the mapping is refused, however large it is now.
    const int unsealed = memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_GE(unsealed, 0);
    // 1 << 20 bytes is far above the 16 * 16 * 4 = 1024 that the pixels take, so size cannot be
    // the reason for the refusal.
    ASSERT_EQ(ftruncate(unsealed, 1 << 20), 0);
    EXPECT_EQ(CVPixelBufferCreateWithSharedMemory(unsealed, 16, 16, kCVPixelFormatType_32BGRA, &mapped),
              kCVReturnInvalidArgument);
    close(unsealed);
    // Sealed this time but too small: the requested layout needs at least 1920 * 4 * 1080 =
    // 8294400 bytes.
    EXPECT_EQ(CVPixelBufferCreateWithSharedMemory(small->fileDescriptor(), 1920, 1080,
                                                  kCVPixelFormatType_32BGRA, &mapped),
              kCVReturnInvalidArgument);
    EXPECT_EQ(CVPixelBufferCreateWithSharedMemory(-1, 16, 16, kCVPixelFormatType_32BGRA, &mapped),
              kCVReturnInvalidArgument);
    EXPECT_FALSE(mapped);
}

TEST(FormatDescription, MatchesBuffersOfItsCodecAndSize) {
    auto buffer = makeBuffer(1920, 1080, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    CMVideoFormatDescriptionRef description;
    ASSERT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(buffer, &description), 0);
    EXPECT_EQ(description->codecType(), fourCC("420v"));
    EXPECT_EQ(description->dimensions(), (CMVideoDimensions{1920, 1080}));
    EXPECT_TRUE(CMVideoFormatDescriptionMatchesImageBuffer(description, buffer));
    // Right codec with the wrong size, then right size with the wrong codec: either difference
    // alone breaks the match.
    EXPECT_FALSE(
        CMVideoFormatDescriptionMatchesImageBuffer(description, makeBuffer(1280, 720, fourCC("420v"))));
    EXPECT_FALSE(
        CMVideoFormatDescriptionMatchesImageBuffer(description, makeBuffer(1920, 1080, fourCC("BGRA"))));

    CMVideoFormatDescriptionRef failed;
    EXPECT_EQ(CMVideoFormatDescriptionCreate(fourCC("BGRA"), 0, 1080, &failed),
              kCMFormatDescriptionError_InvalidParameter);
    // The injected code reaches the caller unchanged, and the reference stays empty.
    ScopedMediaFault fault(MediaOperation::formatDescriptionCreate, -12345);
    EXPECT_EQ(CMVideoFormatDescriptionCreate(fourCC("BGRA"), 10, 10, &failed), -12345);
    EXPECT_FALSE(failed);
}

TEST(SampleBuffer, SharesItsPixelBufferAndRefusesAMismatchedDescription) {
    // Has to exist before the first clock reading: the exact differences below hold because host
    // time moves by advance() and not by itself.
    rt::TaskEnvironment env;
    auto buffer = makeBuffer(64, 48, kCVPixelFormatType_32BGRA);
    CMVideoFormatDescriptionRef description;
    ASSERT_EQ(CMVideoFormatDescriptionCreate(fourCC("BGRA"), 64, 48, &description), 0);
    // The presentation time is the one field set; the two around it stay invalid.
    const CMSampleTimingInfo timing{kCMTimeInvalid, CMClockGetTime(CMClockGetHostTimeClock()),
                                    kCMTimeInvalid};
    CMSampleBufferRef first, second;
    ASSERT_EQ(CMSampleBufferCreateReadyWithImageBuffer(buffer, description, timing, &first), 0);
    env.advance(std::chrono::milliseconds(33));
    ASSERT_EQ(CMSampleBufferCreateReadyWithImageBuffer(
                  buffer, description,
                  {kCMTimeInvalid, CMClockGetTime(CMClockGetHostTimeClock()), kCMTimeInvalid}, &second),
              0);
    EXPECT_EQ(first->imageBuffer(), second->imageBuffer());
    EXPECT_TRUE(first->dataIsReady());
    // 33 ms at a timescale of 1'000'000'000 is 33'000'000 units, so a value is a count of
    // nanoseconds.
    EXPECT_EQ(second->presentationTimeStamp().value - first->presentationTimeStamp().value, 33'000'000);
    EXPECT_EQ(second->presentationTimeStamp().timescale, 1'000'000'000);
    EXPECT_EQ(CMHostTimeNanoseconds(), static_cast<std::uint64_t>(second->presentationTimeStamp().value));

    CMVideoFormatDescriptionRef other;
    ASSERT_EQ(CMVideoFormatDescriptionCreate(fourCC("420v"), 64, 48, &other), 0);
    CMSampleBufferRef refused;
    // The size agrees and the codec does not, which is enough to refuse the sample.
    EXPECT_EQ(CMSampleBufferCreateReadyWithImageBuffer(buffer, other, timing, &refused),
              kCMSampleBufferError_InvalidMediaFormat);
    EXPECT_EQ(CMSampleBufferCreateReadyWithImageBuffer(nullptr, description, timing, &refused),
              kCMSampleBufferError_RequiredParameterMissing);
    ScopedMediaFault fault(MediaOperation::sampleBufferCreate, -12731);
    // This other way of creating a sample answers to the same fault operation.
    EXPECT_EQ(CMSampleBufferCreateForImageBuffer(buffer, true, description, timing, &refused), -12731);
    EXPECT_FALSE(refused);
}

TEST(SimpleQueue, IsBoundedFirstInFirstOut) {
    CMSimpleQueueRef queue;
    EXPECT_EQ(CMSimpleQueueCreate(0, &queue), kCMSimpleQueueError_ParameterOutOfRange);
    ASSERT_EQ(CMSimpleQueueCreate(2, &queue), 0);
    auto buffer = makeBuffer(8, 8, kCVPixelFormatType_32BGRA);
    CMVideoFormatDescriptionRef description;
    CMVideoFormatDescriptionCreateForImageBuffer(buffer, &description);
    CMSampleBufferRef a, b, c;
    CMSampleBufferCreateReadyWithImageBuffer(buffer, description, {}, &a);
    CMSampleBufferCreateReadyWithImageBuffer(buffer, description, {}, &b);
    CMSampleBufferCreateReadyWithImageBuffer(buffer, description, {}, &c);
    EXPECT_EQ(queue->enqueue(a), 0);
    EXPECT_EQ(queue->enqueue(b), 0);
    EXPECT_EQ(queue->enqueue(c), kCMSimpleQueueError_QueueIsFull);
    // The queue is full at this point, yet null is reported as a missing parameter, so that check
    // comes before the one for room.
    EXPECT_EQ(queue->enqueue(nullptr), kCMSimpleQueueError_RequiredParameterMissing);
    // Neither refused call changed the contents.
    EXPECT_EQ(queue->count(), 2);
    // Looking at the head does not remove it: the dequeue that follows returns the same sample.
    EXPECT_EQ(queue->head(), a);
    EXPECT_EQ(queue->dequeue(), a);
    EXPECT_EQ(queue->dequeue(), b);
    EXPECT_EQ(queue->dequeue(), nullptr);
}

TEST(CFObjects, ReleaseFreesTheLastReference) {
    // Compared as a difference, since other objects may already be alive in the test process.
    const auto before = CFLiveObjectCount();
    CFStringRef text = CFStringCreate("scpi");
    // The count goes from 1 to 2 and back to 1 with the release, so the text is still alive and
    // readable below.
    CFRetain(text);
    CFRelease(text);
    EXPECT_EQ(CFLiveObjectCount(), before + 1);
    EXPECT_EQ(CFCastToString(text)->text(), "scpi");
    // A cast to the wrong type gives null rather than a reinterpreted object.
    EXPECT_EQ(CFCastToNumber(text), nullptr);
    CFRelease(text);
    EXPECT_EQ(CFLiveObjectCount(), before);
    CFNumberRef number = CFNumberCreateDouble(2.5);
    EXPECT_TRUE(number->isReal());
    EXPECT_EQ(number->doubleValue(), 2.5);
    CFRelease(number);
    // Releasing null is accepted and leaves the live count alone.
    CFRelease(nullptr);
    EXPECT_EQ(CFLiveObjectCount(), before);
}
