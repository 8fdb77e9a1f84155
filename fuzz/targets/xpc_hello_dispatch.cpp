// The XPC hello and dispatch: a peer of this process connects to a real listener by its service name and
// writes a script of frames (its hello, messages of the agent's selectors with arguments of every kind,
// frames a peer must not send, raw bytes), then closes its writing side and reads what the listener's side
// answers until it ends the connection. The listener's delegate takes or refuses the peer and exports one of
// the agent's interfaces, whose methods reply as the input says (values that fit, values that do not, or a
// reply block dropped unanswered).
// Checked: the delegate is asked exactly when the peer's first frame is a whole hello naming the service; a
// method runs only on a connection the delegate took, with the arguments its interface declares; the peer
// reads only whole frames, the first an answer to its hello that says what the delegate decided, then
// replies and errors; a reply answers a message the peer sent, at most once, with the values its reply block
// declares.
// Each execution waits for nothing but the connection's end and its queues: no sleeping, no deadline, and
// the connection's thread is joined before the next input.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/xpc/XPCConnection.h"
#include "Platform/xpc/XPCEndpoint.h"
#include "Platform/xpc/XPCListener.h"
#include "Platform/xpc/XPCWire.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzScript.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzXPC.h"

using platform::PlistValue;
using platform::XPCValueClass;
namespace xpcwire = platform::xpcwire;

namespace {

using fuzzing::Script;

constexpr char kService[] = "app.quolt.fuzz.xpc-hello";
constexpr std::size_t kMaxFrames = 32;
constexpr int kMaxDepth = 4;

// Every method of a protocol and of the protocols it refines.
void gatherMethods(const platform::XPCProtocol& protocol, std::vector<platform::XPCMethod>& methods) {
    for (const auto& method : protocol.methods()) methods.push_back(method);
    for (const auto& refined : protocol.refines()) gatherMethods(*refined, methods);
}

const std::vector<platform::XPCMethod>& methodsOf(std::size_t interface) {
    static const auto all = [] {
        std::vector<std::vector<platform::XPCMethod>> lists;
        for (const auto& each : fuzzing::agentInterfaces())
            gatherMethods(each.protocol(), lists.emplace_back());
        return lists;
    }();
    return all[interface];
}

// One value of each kind, for replies.
const std::vector<PlistValue>& samples() {
    static const std::vector<PlistValue> all{
        PlistValue(),
        PlistValue(true),
        PlistValue(7),
        PlistValue(0.5),
        PlistValue("text"),
        PlistValue(PlistValue::Bytes{1, 2}),
        PlistValue(PlistValue::Date{}),
        PlistValue(PlistValue::Array{PlistValue(1)}),
        PlistValue(PlistValue::Dictionary{{"key", PlistValue("value")}}),
    };
    return all;
}

// A value of the class `wanted` (`pick` chooses among the fitting samples).
PlistValue sampleOf(XPCValueClass wanted, std::uint8_t pick) {
    std::vector<const PlistValue*> fitting;
    for (const auto& sample : samples()) {
        if (platform::xpcValueIsOfClass(sample, wanted)) fitting.push_back(&sample);
    }
    return *fitting[pick % fitting.size()];
}

// Any property-list value tree.
PlistValue value(Script& in, int depth) {
    switch (in.byte() % (depth >= kMaxDepth ? 7 : 9)) {
        case 0:
            return {};
        case 1:
            return PlistValue(static_cast<bool>(in.byte() & 1));
        case 2:
            return PlistValue(in.scalar<std::int64_t>());
        case 3:
            return PlistValue(in.scalar<double>());
        case 4:
            return PlistValue(in.text());
        case 5: {
            const auto bytes = in.text();
            return PlistValue(PlistValue::Bytes(bytes.begin(), bytes.end()));
        }
        case 6:
            return PlistValue(PlistValue::Date(PlistValue::Date::duration(in.scalar<std::int32_t>())));
        case 7: {
            PlistValue::Array array;
            for (std::size_t i = 0, count = in.byte() % 5; i < count; ++i)
                array.push_back(value(in, depth + 1));
            return PlistValue(std::move(array));
        }
        default: {
            PlistValue::Dictionary dictionary;
            for (std::size_t i = 0, count = in.byte() % 5; i < count; ++i) {
                auto key = in.text();
                dictionary.emplace(std::move(key), value(in, depth + 1));
            }
            return PlistValue(std::move(dictionary));
        }
    }
}

// Arguments for `method`: mostly of its classes, sometimes anything.
std::vector<PlistValue> argumentsFor(Script& in, const platform::XPCMethod& method) {
    std::vector<PlistValue> arguments;
    const std::uint8_t shape = in.byte();
    if (shape < 0xC0) {
        for (const auto wanted : method.arguments)
            arguments.push_back(shape & 1 ? value(in, 1) : sampleOf(wanted, in.byte()));
    } else {
        for (std::size_t i = 0, count = in.byte() % 4; i < count; ++i) arguments.push_back(value(in, 1));
    }
    return arguments;
}

// What one execution's listener side does and saw, shared with the connection's queue.
struct Exchange {
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the fuzzing thread before the peer connects.
    bool take = false;
    std::optional<std::size_t> interface;  // the exported interface; none: no exported object
    std::string replyPlan;                 // how the methods reply, a byte per call in turn
    // Seen on the listener's side.
    bool asked = false;
    bool taken = false;
    bool ended = false;  // the connection's invalidation handler ran
    std::size_t calls = 0;
    std::shared_ptr<platform::XPCConnection> connection;
};

Exchange& exchange() {
    static auto* const shared = new Exchange;  // never destroyed, as the listener that reaches it
    return *shared;
}

// A method of the exported object: checks it runs on a taken connection with its declared arguments, then
// replies as the plan says.
void answer(const platform::XPCMethod& method, std::vector<PlistValue> arguments,
            platform::XPCReplyBlock reply) {
    auto& seen = exchange();
    std::uint8_t plan = 0;
    {
        std::lock_guard lock(seen.mutex);
        fuzzing::check(seen.taken, "a method runs only on a connection the delegate took");
        if (!seen.replyPlan.empty())
            plan = static_cast<std::uint8_t>(seen.replyPlan[seen.calls % seen.replyPlan.size()]);
        ++seen.calls;
    }
    fuzzing::check(fuzzing::valuesFit(method.arguments, arguments),
                   "a method gets the arguments its interface declares");
    if (!reply) return;
    switch (plan % 4) {
        case 0:
        case 1: {
            std::vector<PlistValue> values;
            for (const auto wanted : *method.reply) values.push_back(sampleOf(wanted, plan >> 2));
            return reply(std::move(values));
        }
        case 2: {  // values the reply block does not declare: refused on this side
            std::vector<PlistValue> values(plan >> 2 & 3, samples()[(plan >> 4) % samples().size()]);
            return reply(std::move(values));
        }
        default:  // dropped unanswered: the sender hears of it
            return;
    }
}

class Delegate final : public platform::XPCListenerDelegate {
  public:
    bool listenerShouldAcceptNewConnection(
        platform::XPCListener&, const std::shared_ptr<platform::XPCConnection>& connection) override {
        auto& seen = exchange();
        std::lock_guard lock(seen.mutex);
        fuzzing::check(!seen.asked, "the delegate is asked once for a peer");
        seen.asked = true;
        seen.connection = connection;
        connection->setInvalidationHandler([] {
            auto& seen = exchange();
            std::lock_guard lock(seen.mutex);
            seen.ended = true;
            seen.changed.notify_all();
        });
        if (seen.interface) {
            const auto index = *seen.interface;
            auto object = std::make_shared<platform::XPCExportedObject>();
            for (const auto& method : methodsOf(index)) {
                object->implement(method.selector, [&method](std::vector<PlistValue> arguments,
                                                             platform::XPCReplyBlock reply) {
                    answer(method, std::move(arguments), std::move(reply));
                });
            }
            connection->setExportedInterface(fuzzing::agentInterfaces()[index]);
            connection->setExportedObject(std::move(object));
        }
        if (!seen.take) return false;
        connection->resume();
        seen.taken = true;
        return true;
    }
};

// The listener and its delegate live as long as the process (never destroyed: its threads may still run
// while the process exits).
platform::XPCListener& listener() {
    static auto* const delegate = new std::shared_ptr<Delegate>(std::make_shared<Delegate>());
    static auto* const shared = [] {
        fuzzing::privateRoot();
        auto* made = new std::shared_ptr<platform::XPCListener>(platform::XPCListener::machService(kService));
        (*made)->setDelegate(*delegate);
        (*made)->resume();
        return made;
    }();
    return **shared;
}

// What the peer sent that asks for an answer: a message's selector and whether it waits for a reply.
struct Sent {
    std::string selector;
    bool wantsReply = false;
    std::size_t answers = 0;
};

struct Written {
    std::string bytes;
    bool helloValid = false;
    bool outOfBoundsNext = false;  // the header right behind the hello announces an empty or oversized frame
    bool raw = false;              // bytes the script does not follow were sent: ids are not checked
    std::map<std::uint64_t, Sent> messages;
};

// Appends the frame's bytes; false when it cannot be encoded (nothing is appended).
bool appendFrame(Written& out, const xpcwire::Frame& frame) {
    try {
        out.bytes += xpcwire::encodeFrame(frame);
        return true;
    } catch (const xpcwire::XPCWireError&) {
        return false;
    }
}

// The payload length the header at `at` announces (the bytes hold the whole header).
std::size_t payloadLength(std::string_view bytes, std::size_t at = 0) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < xpcwire::kHeaderSize; ++i)
        length |= std::size_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
    return length;
}

// Whether `bytes` start with a whole hello naming the service, as a listener must judge it.
bool startsWithHello(const std::string& bytes) {
    if (bytes.size() < xpcwire::kHeaderSize) return false;
    const std::size_t length = payloadLength(bytes);
    if (length == 0 || length > platform::XPCListener::kMaxHelloPayload ||
        bytes.size() < xpcwire::kHeaderSize + length) {
        return false;
    }
    try {
        const auto frame = xpcwire::decodeFrame(
            reinterpret_cast<const std::uint8_t*>(bytes.data()) + xpcwire::kHeaderSize, length);
        return frame.kind == xpcwire::FrameKind::hello && frame.text == kService;
    } catch (const xpcwire::XPCWireError&) {
        return false;
    }
}

Written buildScript(Script& in, std::size_t interface) {
    Written out;
    // The hello: mostly the right one.
    const std::uint8_t hello = in.byte();
    if (hello < 0xE0) {
        xpcwire::Frame frame;
        frame.text = hello < 0xD0 ? kService : in.text();
        appendFrame(out, frame);
    } else {
        out.bytes += in.text();
    }
    out.helloValid = startsWithHello(out.bytes);
    std::uint64_t nextId = 1;
    const auto& methods = methodsOf(interface);
    for (std::size_t count = 0; !in.exhausted() && count < kMaxFrames; ++count) {
        const std::uint8_t op = in.byte();
        xpcwire::Frame frame;
        switch (op % 4) {
            case 0:
            case 1: {  // a message of the interface's methods, or of any selector
                frame.kind = xpcwire::FrameKind::message;
                frame.id = nextId++;
                const std::uint8_t pick = in.byte();
                const platform::XPCMethod* method = pick < 0xF0 ? &methods[pick % methods.size()] : nullptr;
                frame.text = method ? method->selector : in.text();
                frame.values = method ? argumentsFor(in, *method) : argumentsFor(in, platform::XPCMethod{});
                frame.wantsReply = method && (op & 0x10) == 0 ? method->reply.has_value() : (op & 0x20) != 0;
                if (appendFrame(out, frame)) out.messages[frame.id] = {frame.text, frame.wantsReply, 0};
                continue;
            }
            case 2: {  // a frame a peer must not send on a listener's connection, or an answer to nothing
                static constexpr xpcwire::FrameKind kinds[] = {
                    xpcwire::FrameKind::hello, xpcwire::FrameKind::accepted, xpcwire::FrameKind::refused,
                    xpcwire::FrameKind::reply, xpcwire::FrameKind::error};
                frame.kind = kinds[in.byte() % std::size(kinds)];
                frame.id = in.number();
                frame.text = in.text();
                frame.domain = in.text();
                if (in.byte() & 1) frame.values.push_back(value(in, 1));
                break;
            }
            default:
                out.bytes += in.text();
                out.raw = true;
                continue;
        }
        appendFrame(out, frame);
    }
    if (out.helloValid) {
        const auto next = out.bytes.substr(xpcwire::kHeaderSize + payloadLength(out.bytes));
        if (next.size() >= xpcwire::kHeaderSize) {
            const auto length = payloadLength(next);
            out.outOfBoundsNext = length == 0 || length > xpcwire::kMaxFramePayload;
        }
    }
    return out;
}

// The number of whole frames at the start of `bytes`.
std::size_t wholeFrames(const std::string& bytes) {
    std::size_t count = 0;
    for (std::size_t at = 0; bytes.size() - at >= xpcwire::kHeaderSize; ++count) {
        const std::size_t length = payloadLength(bytes, at);
        if (bytes.size() - at - xpcwire::kHeaderSize < length) break;
        at += xpcwire::kHeaderSize + length;
    }
    return count;
}

// Writes `bytes` to the service and reads its answers; once `awaited` whole frames came back (every
// message answered), closes the writing side and reads on until the listener's side ends the connection.
// Returns what it read.
std::string talk(const std::string& bytes, std::size_t awaited) {
    auto socket = platform::xpcendpoint::connect(kService);
    const int fd = socket.get();
    std::string received;
    std::size_t written = 0;
    bool writing = true;
    for (;;) {
        if (writing && written == bytes.size() && wholeFrames(received) >= awaited) {
            ::shutdown(fd, SHUT_WR);
            writing = false;
        }
        const bool sending = writing && written < bytes.size();
        pollfd watch{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&watch, 1, -1) < 0) continue;
        if (sending && (watch.revents & (POLLOUT | POLLERR | POLLHUP))) {
            const auto sent = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
            if (sent > 0) written += static_cast<std::size_t>(sent);
            if (sent < 0 && errno != EAGAIN && errno != EINTR) written = bytes.size();  // the listener closed
        }
        if (watch.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[16 * 1024];
            const auto got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                return received;
            }
        }
    }
}

// Checks what the peer read against what it sent and what the listener's side decided.
void checkAnswers(const std::string& received, Written& script, std::optional<std::size_t> interface,
                  bool taken) {
    xpcwire::FrameReader reader;
    try {
        reader.append(reinterpret_cast<const std::uint8_t*>(received.data()), received.size());
    } catch (const xpcwire::XPCWireError&) {
        fuzzing::fail("the listener's side sends only well-formed frames");
    }
    bool first = true;
    for (;;) {
        std::optional<xpcwire::Frame> frame;
        try {
            frame = reader.next();
        } catch (const xpcwire::XPCWireError&) {
            fuzzing::fail("the listener's side sends only well-formed frames");
        }
        if (!frame) break;
        if (first) {
            fuzzing::check(
                frame->kind == (taken ? xpcwire::FrameKind::accepted : xpcwire::FrameKind::refused),
                "the first answer says what the delegate decided");
            first = false;
            continue;
        }
        fuzzing::check(taken, "a refused peer gets nothing past its refusal");
        fuzzing::check(frame->kind == xpcwire::FrameKind::reply || frame->kind == xpcwire::FrameKind::error,
                       "a taken peer gets replies and errors only");
        if (frame->kind == xpcwire::FrameKind::error)
            fuzzing::check(!frame->domain.empty(), "an error names its domain");
        if (script.raw) continue;
        const auto found = script.messages.find(frame->id);
        fuzzing::check(found != script.messages.end(), "a reply answers a message the peer sent");
        fuzzing::check(++found->second.answers == 1, "a message is answered at most once");
        if (frame->kind != xpcwire::FrameKind::reply) continue;
        if (!found->second.wantsReply) {
            fuzzing::check(frame->values.empty(), "a one-way message's delivery carries no values");
            continue;
        }
        const auto* method =
            interface ? fuzzing::agentInterfaces()[*interface].method(found->second.selector) : nullptr;
        fuzzing::check(method && method->reply && fuzzing::valuesFit(*method->reply, frame->values),
                       "a reply carries the values its reply block declares");
    }
    fuzzing::check(!first, "a peer with a valid hello hears the decision");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& service = listener();
    Script in(data, size);
    const std::uint8_t setup = in.byte();
    const std::size_t interface = setup % fuzzing::agentInterfaces().size();
    const auto exported = (setup & 0x60) == 0x60 ? std::nullopt : std::optional<std::size_t>(interface);
    auto& seen = exchange();
    {
        std::lock_guard lock(seen.mutex);
        seen.take = (setup & 0x10) == 0;
        seen.interface = exported;
        seen.replyPlan = in.text();
        seen.asked = seen.taken = seen.ended = false;
        seen.calls = 0;
    }
    Written script = buildScript(in, interface);
    // Until each message is answered (or the connection ends) the peer keeps its side open: every message
    // it sent reaches the listener's side while the connection lives.
    const std::string received =
        talk(script.bytes, script.raw || !script.helloValid ? 0 : 1 + script.messages.size());

    // The listener has judged the hello once the peer's connection ended; what the connection still runs
    // (its invalidation handler, jobs queued behind it) is waited for, and the connection ends here.
    service.queue().sync([] {});
    std::shared_ptr<platform::XPCConnection> connection;
    bool asked = false, taken = false;
    {
        std::unique_lock lock(seen.mutex);
        asked = seen.asked;
        taken = seen.taken;
        if (asked) seen.changed.wait(lock, [&] { return seen.ended; });
        connection = std::move(seen.connection);
    }
    // A frame out of bounds right behind the hello turns the peer away before the delegate is asked when
    // it was read with the hello, and ends the connection once taken when it came later.
    fuzzing::check(asked ? script.helloValid : !script.helloValid || script.outOfBoundsNext,
                   "the delegate is asked exactly for a valid hello");
    if (connection) connection->queue().sync([] {});
    connection.reset();
    if (asked)
        checkAnswers(received, script, exported, taken);
    else
        fuzzing::check(received.empty(), "a peer without a valid hello is turned away unanswered");
    return 0;
}
