// The URL receiver's side of a hand-over, fed a peer's bytes cut into pieces of 1 to 32 bytes (the sizes
// come from the input's head). Checked: "ready" comes at most once, only when the bytes so far are exactly
// one whole offer of a URL the workspace opens (and url() is that URL); "commit" comes at most once, only
// after "ready" and only for a piece that is exactly the commit byte; after "commit" or "refuse" every
// piece is refused.
#include <string>
#include <vector>

#include "Platform/workspace/HandOver.h"
#include "Platform/workspace/UrlRules.h"
#include "fuzz/FuzzSupport.h"

using namespace platform::workspace;
using Step = handover::ReceiverSide::Step;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t sizeCount = 1 + data[0] % 8;
    if (size < 1 + sizeCount) return 0;
    const std::vector<std::uint8_t> sizes(data + 1, data + 1 + sizeCount);
    const auto stream = fuzzing::text(data + 1 + sizeCount, size - 1 - sizeCount);

    handover::ReceiverSide receiver;
    bool ready = false, ended = false;
    std::size_t fed = 0;
    for (std::size_t i = 0; fed < stream.size(); ++i) {
        const auto piece = stream.substr(fed, 1 + sizes[i % sizes.size()] % 32);
        fed += piece.size();
        const auto step = receiver.feed(piece);
        if (ended) {
            fuzzing::check(step == Step::refuse, "nothing but a refusal after the end");
            continue;
        }
        switch (step) {
            case Step::more:
                break;
            case Step::ready: {
                fuzzing::check(!ready, "ready comes once");
                ready = true;
                const auto head = stream.substr(0, 4);
                std::uint32_t length = 0;
                for (int b = 3; b >= 0; --b) length = length << 8 | static_cast<unsigned char>(head[b]);
                fuzzing::check(fed == 4 + std::size_t{length}, "ready when the offer is whole");
                fuzzing::check(receiver.url() == stream.substr(4, length), "the offered URL");
                fuzzing::check(length <= kMaxUrlBytes && schemeOf(receiver.url()).has_value(),
                               "ready only for a URL the workspace opens");
                break;
            }
            case Step::commit:
                fuzzing::check(ready, "commit only after ready");
                fuzzing::check(piece == std::string_view(&handover::kCommit, 1),
                               "commit only for the commit byte");
                ended = true;
                break;
            case Step::refuse:
                ended = true;
                break;
        }
    }
    return 0;
}
