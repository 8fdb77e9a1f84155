// What a host makes of a camera's answers. A fake camera in this process serves a socket in the camera
// folder and answers the host's hello and every request as the input's script says: a welcome describing
// any device, then before each reply any number of other messages (replies for other requests, events,
// notices, frames with or without memory, a second welcome, raw bytes, an end of the connection) and the
// reply itself with any status and value. Meanwhile the host, through the public host face and the
// hosts' typed access, reads every property of every object with several buffer sizes, listens to the
// source stream as hosts do, and takes, starts and stops the streams.
// Checked: no read writes past the caller's buffer or reports more bytes than it was given; a name or an
// identity comes as a text and every text a host is handed is UTF-8; every call returns (the fake camera
// answers each request, so a hang is the host's: the fuzzer's time-out reports it).
// For speed the fake camera's thread lives as long as the process, and the host's backend serves several
// inputs in a row; each input still meets a camera of its own (a socket of its own, described afresh by
// that input's welcome) and exercises only that camera's objects.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "CameraExtensionCommon/Property.h"
#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "CameraExtensionHost/StreamingClientsListener.h"
#include "Platform/cmio/HostFace.h"
#include "Platform/cmio/socket/CameraEndpoint.h"
#include "Platform/cmio/socket/CameraWire.h"
#include "Platform/cmio/socket/SocketConnection.h"
#include "Platform/cmio/socket/SocketHostBackend.h"
#include "Platform/coremedia/CFObjects.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/runtime/Diagnostics.h"
#include "fuzz/CameraValues.h"
#include "fuzz/FuzzScript.h"
#include "fuzz/FuzzSupport.h"

using namespace cmiosocket;
using CameraExtensionCommon::Property;

namespace {

using fuzzing::Script;

using fuzzing::jsonText;
using fuzzing::valueText;

// The next message of the host on `socket` (a batch's one by one, the rest kept in `pending`); absent when
// it closed the connection or `wake` became ready (then `woken` is set).
std::optional<Message> receiveMessage(int socket, int wake, bool& woken, std::deque<Message>& pending) {
    if (pending.empty()) {
        pollfd ready[] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 1 || ready[1].revents != 0) {
            woken = true;
            return std::nullopt;
        }
        static thread_local std::vector<std::uint8_t> bytes(kMaxMessage);
        const ssize_t got = ::recv(socket, bytes.data(), bytes.size(), 0);
        if (got <= 0) return std::nullopt;
        try {
            for (auto& message : decodeAll(bytes.data(), static_cast<std::size_t>(got)))
                pending.push_back(std::move(message));
        } catch (const CameraWireError&) {
            return Message{};  // a hello: nothing to answer
        }
    }
    auto message = std::move(pending.front());
    pending.pop_front();
    return message;
}

// The fake camera: one thread for the whole run that serves the host of each input in turn, as that
// input's script says, from begin() until finish().
class ScriptedCamera {
  public:
    ScriptedCamera() : wake_(::eventfd(0, EFD_CLOEXEC)), thread_([this] { run(); }) {
        thread_.detach();  // lives as long as the process
    }
    // Serves the host on this listening socket with this script (both stay valid until finish()).
    void begin(int listening, const std::uint8_t* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        listening_ = listening;
        script_ = Script(data, size);
        exhausted_ = false;
        serving_ = true;
        changed_.notify_all();
    }
    // Ends the input: the camera drops its connection and the script; returns once it did.
    void finish() {
        const std::uint64_t one = 1;
        if (::write(wake_.get(), &one, sizeof one) != sizeof one) fuzzing::fail("waking the camera");
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !serving_; });
    }
    // Whether the script is used up (from then on every request is answered 'who?').
    bool exhausted() const { return exhausted_.load(); }

  private:
    void run() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return serving_; });
            }
            serve();
            std::uint64_t count;
            if (::read(wake_.get(), &count, sizeof count) != sizeof count) fuzzing::fail("the camera's wake");
            std::lock_guard lock(mutex_);
            description_.clear();
            remotes_.clear();
            serving_ = false;
            changed_.notify_all();
        }
    }

    // Serves every connection of the host until the input ends: a host whose connection ended comes back
    // and is described the same device again.
    void serve() {
        bool woken = false;
        while (!woken) {
            pollfd ready[] = {{listening_, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(ready, 2, -1) < 1 || ready[1].revents != 0) return;
            FileDescriptor connection(::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC));
            // A connection left by an earlier input's host is gone already.
            std::deque<Message> pending;
            const auto first =
                connection ? receiveMessage(connection.get(), wake_.get(), woken, pending) : std::nullopt;
            if (!first || first->kind != Kind::hello) continue;
            socket_ = connection.get();
            sender_ = std::make_shared<SocketConnection>(std::move(connection), PeerCredentials{});
            if (description_.empty()) description_ = welcomeText();
            Message welcome;
            welcome.kind = Kind::welcome;
            welcome.text = description_;
            sender_->send(welcome);
            while (auto message = receiveMessage(socket_, wake_.get(), woken, pending)) {
                if (message->kind == Kind::request && !answer(*message)) break;
                exhausted_ = script_.exhausted();
            }
            sender_.reset();  // the connection ends here: the host's waiting calls return
        }
    }

    std::string welcomeText() {
        provider_ = script_.number();
        auto streams = nlohmann::json::array();
        for (auto count = script_.byte() % 4; count > 0; --count) {
            const auto id = script_.number();
            remotes_.push_back(id);
            streams.push_back({{"id", id}, {"name", script_.text()}, {"sink", script_.byte() % 2 == 1}});
        }
        return jsonText(
            {{"provider", provider_},
             {"device", {{"name", script_.text()}, {"uid", script_.text()}, {"streams", streams}}}});
    }

    // An object a camera's message may name: mostly one it described.
    std::uint64_t remoteObject() {
        const auto choice = script_.byte();
        if (choice % 4 == 0 || remotes_.empty()) return choice % 8 == 0 ? script_.number() : provider_;
        return remotes_[choice % remotes_.size()];
    }

    static std::uint64_t selector(Script& script) {
        static const std::uint32_t selectors[] = {kCMIOObjectPropertyOwnedObjects, kCMIOObjectPropertyName,
                                                  Property::streamingClients.selectorName(),
                                                  Property::log.selectorName(),
                                                  Property::disconnectGracePeriod.selectorName()};
        const auto choice = script.byte();
        return choice < 250 ? selectors[choice % std::size(selectors)] : script.number();
    }

    // Answers a request after what the script puts before it; false when the script ends the connection.
    bool answer(const Message& request) {
        for (auto count = script_.byte() % 4; count > 0; --count) {
            if (!interject(request)) return false;
        }
        Message reply;
        reply.kind = Kind::reply;
        if (script_.exhausted()) {
            reply.set({request.at(0), static_cast<std::uint32_t>(kCMIOHardwareUnknownPropertyError)});
        } else {
            static const OSStatus statuses[] = {kCMIOHardwareNoError, kCMIOHardwareUnknownPropertyError,
                                                kCMIOHardwareNotRunningError,
                                                kCMIOHardwareIllegalOperationError};
            const auto choice = script_.byte();
            const auto status = choice < 250 ? static_cast<std::uint64_t>(statuses[choice % 4] & 0xFFFFFFFF)
                                             : script_.number();
            reply.set({request.at(0), status});
            reply.text = valueText(script_);
        }
        return sender_->send(reply);
    }

    bool interject(const Message& request) {
        Message message;
        int descriptor = -1;
        switch (script_.byte() % 10) {
            case 0:  // a reply for another request, or a second one for this
                message.kind = Kind::reply;
                message.set({request.at(0) + script_.byte() % 3, script_.number()});
                message.text = valueText(script_);
                break;
            case 1:
            case 2:
                message.kind = Kind::event;
                message.set({remoteObject(), selector(script_), kCMIOObjectPropertyScopeGlobal,
                             script_.number(), script_.byte() % 2u});
                message.text = valueText(script_);
                break;
            case 3:
                message.kind = Kind::scheduled;
                message.set({remoteObject(), script_.number(), script_.number()});
                break;
            case 4:
                message.kind = script_.byte() % 2 ? Kind::consumed : Kind::released;
                message.set({remoteObject()});
                break;
            case 5:
                message.kind = Kind::forget;
                message.set({script_.number()});
                break;
            case 6: {
                message.kind = Kind::frame;
                const bool memory = script_.byte() % 2 == 1;
                message.set({remoteObject(), script_.number(), script_.number() % 20, 16, 8,
                             script_.byte() % 2 ? kCVPixelFormatType_32BGRA : script_.number(),
                             script_.number(), script_.number(), memory ? 1u : 0u});
                if (memory) descriptor = pixels();
                break;
            }
            case 7:
                message.kind = Kind::welcome;
                message.text = script_.text();
                break;
            case 8: {
                const auto bytes = script_.text();
                ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                return true;
            }
            default:
                return false;  // the camera ends the connection
        }
        return sender_->send(message, descriptor);
    }

    // Memory for frames: a 16 x 8 picture as a camera makes it.
    int pixels() {
        if (!pixels_) CVPixelBufferCreate(16, 8, kCVPixelFormatType_32BGRA, &pixels_);
        return pixels_ ? pixels_->fileDescriptor() : -1;
    }

    const FileDescriptor wake_;  // ready when the input ends
    std::mutex mutex_;
    std::condition_variable changed_;
    bool serving_ = false;  // under the mutex
    // The camera thread's, while serving (begin and finish hand them over under the mutex).
    int listening_ = -1;
    Script script_{nullptr, 0};
    std::string description_;
    int socket_ = -1;
    std::shared_ptr<SocketConnection> sender_;
    std::uint64_t provider_ = 0;
    std::vector<std::uint64_t> remotes_;
    CVPixelBufferRef pixels_;
    std::atomic<bool> exhausted_{false};
    std::thread thread_;  // last: starts when the rest is ready
};

bool isUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80         ? 1
                                   : (lead >> 5) == 6  ? 2
                                   : (lead >> 4) == 14 ? 3
                                   : (lead >> 3) == 30 ? 4
                                                       : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// One property read into a buffer of `size` bytes with guard bytes after it.
void readInto(CMIOObjectID object, CMIOObjectPropertySelector selector, std::uint32_t size) {
    constexpr std::size_t kGuard = 32;
    constexpr std::uint8_t kFill = 0xA5;
    std::vector<std::uint8_t> buffer(size + kGuard, kFill);
    const CMIOObjectPropertyAddress address{selector, kCMIOObjectPropertyScopeGlobal,
                                            kCMIOObjectPropertyElementMain};
    std::uint32_t used = 0xFFFFFFFF;
    const OSStatus status =
        CMIOObjectGetPropertyData(object, &address, 0, nullptr, size, &used, buffer.data());
    for (std::size_t i = size; i < buffer.size(); ++i)
        fuzzing::check(buffer[i] == kFill, "nothing past the buffer");
    if (status != kCMIOHardwareNoError) return;
    fuzzing::check(used <= size, "no more bytes used than given");
    if (CMIOPropertyLayoutOf(selector) == CMIOPropertyLayout::objectIdentifiers) {
        fuzzing::check(used % sizeof(CMIOObjectID) == 0, "whole identifiers");
        return;
    }
    fuzzing::check(used == sizeof(CFTypeRef), "one reference");
    CFTypeRef reference;
    std::memcpy(&reference, buffer.data(), sizeof reference);
    const auto text = CFCastToString(reference);
    fuzzing::check(text || CFCastToNumber(reference), "a text or a number");
    if (CMIOPropertyLayoutOf(selector) == CMIOPropertyLayout::text)
        fuzzing::check(text != nullptr, "a name is a text");
    if (text) fuzzing::check(isUtf8(text->text()), "a text is UTF-8");
    CFRelease(reference);
}

// Every way a host reads the property.
void readProperty(CMIOObjectID object, CMIOObjectPropertySelector selector) {
    const CMIOObjectPropertyAddress address{selector, kCMIOObjectPropertyScopeGlobal,
                                            kCMIOObjectPropertyElementMain};
    if (!CMIOObjectHasProperty(object, &address)) return;
    bool settable = false;
    CMIOObjectIsPropertySettable(object, &address, &settable);
    std::uint32_t reported = 0;
    CMIOObjectGetPropertyDataSize(object, &address, 0, nullptr, &reported);
    for (const std::uint32_t size : {0u, 4u, 8u, 64u, std::min<std::uint32_t>(reported, 4096)})
        readInto(object, selector, size);
    if (CMIOPropertyLayoutOf(selector) == CMIOPropertyLayout::objectIdentifiers) {
        CMIOObject::objectIDs(object, selector);
    } else if (const auto text = CMIOObject::stringProperty(object, selector)) {
        fuzzing::check(isUtf8(*text), "a text is UTF-8");
    } else {
        CMIOObject::numberProperty(object, selector);
    }
}

// The process's private runtime folder, removed when the process ends.
void usePrivateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vurirev-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fuzzing::fail("a private folder");
    ::setenv(platform::kPlatformRootVariable, pattern.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(std::getenv(platform::kPlatformRootVariable), ignored);
    });
}

// The host's side, kept across inputs: one backend serves kInputsPerBackend inputs, each with a camera of
// its own (a socket of its own, described by that input's welcome), then a fresh backend takes over. A
// backend keeps every camera it described, so it is renewed to keep what earlier inputs left small.
class Host {
  public:
    static constexpr int kInputsPerBackend = 32;

    // The objects of this input's camera (its provider and device: none of an earlier input's).
    std::vector<CMIOObjectID> begin() {
        if (inputs_++ % kInputsPerBackend == 0) {
            installed_.reset();
            backend_ = CMIOSocketHostBackend::make();
            installed_.emplace(backend_);
            earlier_.clear();
        }
        std::vector<CMIOObjectID> fresh;
        for (const auto object :
             CMIOObject::objectIDs(kCMIOObjectSystemObject, kCMIOObjectPropertyOwnedObjects)
                 .value_or(std::vector<CMIOObjectID>{})) {
            if (earlier_.insert(object).second) fresh.push_back(object);
        }
        return fresh;
    }

  private:
    std::shared_ptr<CMIOSocketHostBackend> backend_;
    std::optional<ScopedCMIOHostBackend> installed_;
    std::set<CMIOObjectID> earlier_;  // the objects of this backend's earlier inputs
    std::uint64_t inputs_ = 0;
};

// One camera socket for each input, gone when the input ends.
class InputSocket {
  public:
    InputSocket() {
        static std::uint64_t count = 0;
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012llX",
                      static_cast<unsigned long long>(++count));
        listening_ = listen(id);
        lockPath_ = listening_.path;
        lockPath_.replace_extension(".lock");
    }
    ~InputSocket() {
        ::unlink(listening_.path.c_str());
        ::unlink(lockPath_.c_str());
    }
    int get() const { return listening_.socket.get(); }

  private:
    Listening listening_;
    std::filesystem::path lockPath_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Never destroyed: the camera's thread and the host's backend serve until the process ends.
    static auto& camera = []() -> ScriptedCamera& {
        usePrivateFolder();
        rt::setDiagnosticsSink([](const std::string&) {});
        std::freopen("/dev/null", "w", stdout);  // the typed access reports failed reads there
        return *new ScriptedCamera();
    }();
    static auto& host = *new Host();
    {
        InputSocket socket;
        camera.begin(socket.get(), data, size);
        const auto devices = host.begin();
        std::vector<CMIOObjectID> objects(devices.begin(), devices.end());
        for (const auto object : devices) {
            for (const auto stream : CMIOObject::objectIDs(object, kCMIODevicePropertyStreams)
                                         .value_or(std::vector<CMIOObjectID>{}))
                objects.push_back(stream);
        }
        const CMIOObjectPropertySelector selectors[] = {kCMIOObjectPropertyOwnedObjects,
                                                        kCMIOObjectPropertyName,
                                                        kCMIODevicePropertyDeviceUID,
                                                        kCMIODevicePropertyStreams,
                                                        Property::streamingClients.selectorName(),
                                                        Property::log.selectorName(),
                                                        Property::disconnectGracePeriod.selectorName()};
        for (const auto object : objects) {
            for (const auto selector : selectors) {
                if (!camera.exhausted()) readProperty(object, selector);
            }
        }
        // As hosts watch and use a stream.
        for (std::size_t i = 0; i < objects.size() && !camera.exhausted(); ++i) {
            const auto stream = objects[i];
            try {
                StreamingClientsListener clients(stream, nullptr, [](const std::vector<std::int32_t>&) {});
                LogListener log(stream, [](const std::string& line) {
                    fuzzing::check(isUtf8(line), "a log line is UTF-8");
                });
                CMIOObject::setNumberProperty(stream, 1.5, Property::disconnectGracePeriod.selectorName());
                CMSimpleQueueRef queue;
                if (CMIOStreamCopyBufferQueue(stream, nullptr, nullptr, &queue) == 0 && queue) {
                    CMIODeviceStartStream(devices.empty() ? 0 : devices.back(), stream);
                    while (auto sample = queue->dequeue()) {
                        auto& pixels = *sample->imageBuffer();
                        pixels.lockBaseAddress(kCVPixelBufferLock_ReadOnly);
                        volatile std::uint8_t first = pixels.baseAddress()[0];
                        (void)first;
                        pixels.unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
                    }
                    CMIODeviceStopStream(devices.empty() ? 0 : devices.back(), stream);
                }
            } catch (const std::exception&) {
            }
        }
        camera.finish();
    }
    return 0;
}
