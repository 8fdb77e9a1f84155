// What the camera makes of its hosts' messages, past the decoder. The camera itself (its provider, device,
// streams, log and landing picture) serves its socket in this process, as the camera program runs it: every
// queue on the socket thread, but its timers on a virtual clock that only the script moves. Each input is
// a script of hosts that connect, say hello and send every kind of message a host may send (requests of
// every op for every object, selector and value kind; enqueued frames with and without pixel memory of any
// layout; releases; forgets; messages of other kinds; raw bytes), a second hello, several hosts at once,
// hosts that leave, time that passes (frame ticks, grace periods).
// Checked: every request is answered (a reply with its id) or the connection is ended, and the wait is
// the fuzzer's time-out; every message the camera sends is well formed; once the script's hosts left the
// camera lets them all go and a new host is welcomed with the device's description.
// For speed the camera lives as long as the process and each input meets it as it is; no thread is made
// per input and nothing waits on the wall clock.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

#include "CameraExtension/ExtensionEntry.h"
#include "CameraExtensionCommon/CameraConfiguration.h"
#include "CameraExtensionCommon/Property.h"
#include "Platform/cmio/socket/CameraEndpoint.h"
#include "Platform/cmio/socket/CameraWire.h"
#include "Platform/cmio/socket/SocketServiceHost.h"
#include "Platform/coremedia/CFObjects.h"
#include "Platform/foundation/log/OSLog.h"
#include "Platform/localsocket/SocketIO.h"
#include "Platform/runtime/Runtime.h"
#include "fuzz/CameraValues.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzScript.h"
#include "fuzz/FuzzSupport.h"

using namespace cmiosocket;
using CameraExtensionCommon::Property;

namespace {

using fuzzing::Script;

// The camera as shipped, with a small picture so that a frame tick costs little.
class FuzzConfiguration final : public VirtualCameraExtension::VoveveConfiguration {
  public:
    CMVideoDimensions resolution() const override { return {64, 36}; }
};

// The camera, made once and never destroyed: its service host's thread runs every queue of the camera;
// its timers wait on `clock`, moved by the script.
struct Camera {
    std::shared_ptr<CMIOSocketServiceHost> service = CMIOSocketServiceHost::make();
    rt::ManualClock clock;
    rt::Runtime runtime{rt::Runtime::mainRunLoop(), service->loop(), clock};
    std::optional<rt::ScopedRuntime> installed;
    std::shared_ptr<ProviderSource> source;
    std::filesystem::path socket;
    std::uint64_t device = 0, provider = 0, sourceStream = 0, sinkStream = 0;
    std::chrono::nanoseconds framePeriod{};

    Camera() {
        installed.emplace(runtime);
        CMIOSetExtensionServiceHost(service);
        DeviceSource::Options options;
        options.resourceFolders = {CAMERA_LANDING_PAGE_FOLDER};
        source = ExtensionEntry::start(std::make_shared<FuzzConfiguration>(), options);
        const auto paths = service->socketPaths();
        if (paths.size() != 1) fuzzing::fail("the camera serves one socket");
        socket = paths.front();
        auto& deviceSource = *source->deviceSource();
        device = deviceSource.device()->objectID();
        provider = source->provider()->objectID();
        sourceStream = deviceSource.streamSource()->stream()->objectID();
        sinkStream = deviceSource.streamSink()->stream()->objectID();
        framePeriod = std::chrono::nanoseconds(1'000'000'000 / deviceSource.configuration().frameRate());
    }

    // Returns once the socket thread ran what was posted to it before.
    void settle() {
        std::mutex mutex;
        std::condition_variable done;
        bool ran = false;
        service->loop().post([&] {
            std::lock_guard lock(mutex);
            ran = true;
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return ran; });
    }

    // Moves virtual time on in at most kSteps steps of at least a frame, letting the socket thread run what
    // each step started (a frame tick at least every step; a long pass ticks less often than the frame
    // rate, which keeps a replay of many seconds cheap).
    static constexpr int kSteps = 16;
    void pass(std::chrono::nanoseconds time) {
        const auto step = std::max(framePeriod, time / kSteps);
        for (auto left = time; left > std::chrono::nanoseconds::zero(); left -= step) {
            clock.advance(std::min(left, step));
            settle();
        }
    }
};

using fuzzing::valueText;

// One host of the script: a connection to the camera that said hello, and what the camera sent it.
class Host {
  public:
    explicit Host(const std::filesystem::path& socket) {
        try {
            fd_ = connect(socket);
        } catch (const platform::PlatformError&) {
            fuzzing::fail("a host can connect");
        }
    }
    bool ended() const { return ended_; }

    // Sends `message` (with `descriptor`), waiting for room while the camera reads; false once the connection
    // ended.
    bool send(const Message& message, int descriptor = -1) { return sendRaw(encode(message), descriptor); }
    bool sendRaw(const std::string& bytes, int descriptor = -1) {
        if (ended_) return false;
        // The camera reads its hosts on its own thread and never waits for them; one that stopped reading
        // is a hang the fuzzer's time-out reports long before this bound.
        const int descriptors[] = {descriptor};
        if (!platform::localsocket::sendAll(fd_.get(), bytes, std::span(descriptors, descriptor >= 0 ? 1 : 0),
                                            std::chrono::minutes(1)))
            ended_ = true;
        return !ended_;
    }

    // Reads what the camera sent until the reply to `id` (true) or the connection's end (false).
    bool awaitReply(std::uint64_t id) {
        while (!ended_) {
            if (auto message = receive(true); message && message->kind == Kind::reply && message->at(0) == id)
                return true;
        }
        return false;
    }
    // Reads what the camera sent so far.
    void drain() {
        while (!ended_ && receive(false)) {
        }
    }
    // The first message after the hello (absent when the camera ended the connection).
    std::optional<Message> first() { return receive(true); }

    // Frames and buffers the camera named, for releases and forgets.
    std::vector<std::uint64_t> frames, buffers;

  private:
    // The next message of the camera, a batch's one by one.
    std::optional<Message> receive(bool wait) {
        if (pending_.empty() && !receiveDatagram(wait)) return std::nullopt;
        auto message = std::move(pending_.front());
        pending_.pop_front();
        return message;
    }
    // Reads one datagram of the camera into pending_; false when none came.
    bool receiveDatagram(bool wait) {
        if (wait) {
            pollfd ready{fd_.get(), POLLIN, 0};
            while (::poll(&ready, 1, -1) < 0) {
            }
        }
        static std::vector<std::uint8_t> bytes(kMaxMessage + 1);
        auto got = platform::localsocket::receiveFrom(fd_.get(), bytes.data(), bytes.size(), 4);
        if (got.size < 0 && got.error == EAGAIN) return false;
        if (got.size <= 0) {
            ended_ = true;
            return false;
        }
        fuzzing::check(!got.truncated, "a message of the camera fits");
        std::vector<Message> messages;
        try {
            messages = decodeAll(bytes.data(), static_cast<std::size_t>(got.size));
        } catch (const CameraWireError&) {
            fuzzing::fail("the camera's messages are well formed");
        }
        const bool alone = messages.size() == 1 && bytes[0] != static_cast<std::uint8_t>(Kind::batch);
        for (auto& message : messages) {
            fuzzing::check(got.descriptors.size() <= (alone && carriesDescriptor(message.kind) ? 1u : 0u),
                           "a descriptor only where the kind carries one");
            if (message.kind == Kind::frame) {
                fuzzing::check(message.at(8) == got.descriptors.size(), "a frame's descriptor as it says");
                if (frames.size() < 64) frames.push_back(message.at(1));
                if (buffers.size() < 64) buffers.push_back(message.at(2));
            }
            pending_.push_back(std::move(message));
        }
        return true;
    }

    FileDescriptor fd_;
    bool ended_ = false;
    std::deque<Message> pending_;
};

// Pixel memory as a producer shares it: a buffer of some layout, or a descriptor of any size.
FileDescriptor pixelMemory(Script& script, std::uint64_t& width, std::uint64_t& height,
                           std::uint64_t& format) {
    static const OSType formats[] = {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                     kCVPixelFormatType_32BGRA};
    switch (script.byte() % 4) {
        case 0:
        case 1: {
            const std::size_t sizes[][2] = {{64, 36}, {16, 8}, {2, 2}, {1920, 1080}};
            const auto& size = sizes[script.byte() % 4];
            const OSType chosen = formats[script.byte() % 2];
            CVPixelBufferRef pixels;
            if (CVPixelBufferCreate(size[0], size[1], chosen, &pixels) != 0 || !pixels) return {};
            width = size[0];
            height = size[1];
            format = chosen;
            return FileDescriptor(::dup(pixels->fileDescriptor()));
        }
        case 2: {
            FileDescriptor memory(::memfd_create("fuzz-pixels", MFD_CLOEXEC));
            if (memory && ::ftruncate(memory.get(), static_cast<off_t>(script.number() % (1u << 20))) != 0)
                return {};
            return memory;
        }
        default: {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) return {};
            ::close(ends[1]);
            return FileDescriptor(ends[0]);
        }
    }
}

// One session: the script's hosts and what they send.
class Session {
  public:
    static constexpr std::size_t kMaxHosts = 4;

    Session(Camera& camera, Script& script) : camera_(camera), script_(script) {}

    void run() {
        connect();
        for (int steps = 0; !script_.exhausted() && steps < 512; ++steps) step();
        for (auto& host : hosts_) host->drain();
    }

  private:
    std::uint64_t object() {
        const auto choice = script_.byte();
        switch (choice % 8) {
            case 0:
                return camera_.device;
            case 1:
                return camera_.provider;
            case 2:
                return choice < 128 ? script_.number() : 0xFFFFFFFFull + script_.byte();
            case 3:
            case 4:
                return camera_.sinkStream;
            default:
                return camera_.sourceStream;
        }
    }
    std::uint64_t selector() {
        const auto& all = Property::allCases();
        const auto choice = script_.byte();
        if (choice < 200) return all[choice % all.size()].selectorName();
        if (choice < 240) {
            static const std::uint32_t standard[] = {
                kCMIOObjectPropertyName, kCMIODevicePropertyDeviceUID, kCMIODevicePropertyStreams,
                kCMIOObjectPropertyOwnedObjects, kCMIODevicePropertyDeviceIsAlive};
            return standard[choice % std::size(standard)];
        }
        return script_.number();
    }

    Host& host() { return *hosts_[script_.byte() % hosts_.size()]; }

    void connect() {
        auto host = std::make_unique<Host>(camera_.socket);
        Message hello;
        hello.kind = Kind::hello;
        host->send(hello);
        const auto welcome = host->first();
        fuzzing::check(welcome && welcome->kind == Kind::welcome, "a host that says hello is welcomed");
        hosts_.push_back(std::move(host));
    }

    void step() {
        Message message;
        switch (script_.byte() % 12) {
            case 0:
            case 1:
            case 2:
            case 3: {  // a request
                auto& to = host();
                const auto id = script_.byte() < 240 ? nextRequest_++ : script_.number();
                const auto op = script_.byte();
                message.kind = Kind::request;
                message.set({id, op < 240 ? 1u + op % 10 : script_.number(), object(), selector(),
                             script_.byte() < 240 ? kCMIOObjectPropertyScopeGlobal : script_.number(),
                             script_.byte() < 240 ? kCMIOObjectPropertyElementMain : script_.number()});
                message.text = valueText(script_);
                if (to.send(message)) to.awaitReply(id);
                return;
            }
            case 4: {  // a frame a producer enqueues
                auto& to = host();
                std::uint64_t width = script_.number(), height = script_.number(), format = script_.number();
                FileDescriptor memory;
                if (script_.byte() % 3 != 0) memory = pixelMemory(script_, width, height, format);
                message.kind = Kind::enqueue;
                message.set({script_.byte() < 200 ? camera_.sinkStream : object(), script_.byte() % 8u, width,
                             height, format, script_.number(), script_.byte() < 240 ? 600 : script_.number(),
                             memory ? 1u : 0u});
                to.send(message, memory ? memory.get() : -1);
                return;
            }
            case 5: {  // a release or a forget of what the camera sent, or of anything
                auto& to = host();
                const bool release = script_.byte() % 2 == 0;
                auto& known = release ? to.frames : to.buffers;
                message.kind = release ? Kind::release : Kind::forget;
                const auto choice = script_.byte();
                message.set(
                    {known.empty() || choice >= 200 ? script_.number() : known[choice % known.size()]});
                to.send(message);
                return;
            }
            case 6: {  // a message of a kind a host does not send, or a second hello
                auto& to = host();
                const auto kind = script_.byte();
                const auto count = fieldCount(kind);
                if (!count) {
                    to.sendRaw(std::string(1, static_cast<char>(kind)) + script_.text());
                    return;
                }
                message.kind = static_cast<Kind>(kind);
                for (std::size_t i = 0; i < *count; ++i) message.fields[i] = script_.number();
                if (carriesDescriptor(message.kind)) message.fields[*count - 1] = 0;
                message.text = script_.text();
                to.send(message);
                return;
            }
            case 7:  // any bytes
                host().sendRaw(script_.text());
                return;
            case 8: {  // time passes: some frames, sometimes seconds
                const auto frames = script_.byte() % 16;
                const auto seconds = script_.byte() < 8 ? script_.byte() : 0;
                return camera_.pass(camera_.framePeriod * frames + std::chrono::seconds(seconds));
            }
            case 9:  // one more host
                if (hosts_.size() < kMaxHosts) connect();
                return;
            case 10:  // a host leaves
                if (hosts_.size() > 1) hosts_.erase(hosts_.begin() + script_.byte() % hosts_.size());
                return;
            default:  // a host reads what the camera sent
                return host().drain();
        }
    }

    Camera& camera_;
    Script& script_;
    std::vector<std::unique_ptr<Host>> hosts_;
    std::uint64_t nextRequest_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Never destroyed: the camera serves until the process ends.
    static auto& camera = []() -> Camera& {
        fuzzing::privateRoot();  // also silences diagnostics
        platform::setOSLogSink([](const platform::OSLogger&, platform::OSLogType, const std::string&) {});
        return *new Camera();
    }();
    Script script(data, size);
    {
        Session session(camera, script);
        session.run();
    }
    // Every host of the script left: the camera lets them all go, and welcomes the next.
    for (int turns = 0; camera.service->clientCount() > 0; ++turns) {
        fuzzing::check(turns < 100000, "a host that left is let go");
        camera.settle();
    }
    {
        Host next(camera.socket);
        Message hello;
        hello.kind = Kind::hello;
        next.send(hello);
        const auto welcome = next.first();
        fuzzing::check(welcome && welcome->kind == Kind::welcome, "a new host is welcomed");
        try {
            const auto tree = nlohmann::json::parse(welcome->text);
            fuzzing::check(tree.at("device").at("streams").size() == 2, "the welcome describes both streams");
        } catch (const nlohmann::json::exception&) {
            fuzzing::fail("the welcome describes the device");
        }
    }
    for (int turns = 0; camera.service->clientCount() > 0; ++turns) {
        fuzzing::check(turns < 100000, "a host that left is let go");
        camera.settle();
    }
    return 0;
}
