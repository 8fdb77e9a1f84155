// The main application's remote-control state as the agent receives it over XPC: a decoded state encodes
// (at most the decoder's limit) and decodes equal, through the JSON text and through the transport value.
#include "MenuBarApp/RemoteControl/DecodingError.h"
#include "MenuBarApp/RemoteControl/RemoteControlState.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RemoteControlState state;
    try {
        state = RemoteControlState::fromJson(fuzzing::text(data, size));
    } catch (const DecodingError&) {
        return 0;
    }
    const auto json = state.json();
    fuzzing::check(json.size() <= RemoteControlState::kMaxEncodedBytes, "an encoded state fits the limit");
    try {
        fuzzing::check(RemoteControlState::fromJson(json) == state, "a state reads back");
        fuzzing::check(RemoteControlState(state.xpcTransportValue()) == state,
                       "a transported state reads back");
    } catch (const DecodingError&) {
        fuzzing::fail("an encoded state decodes");
    }
    return 0;
}
