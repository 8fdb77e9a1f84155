// peerToLetGo: the one rule every listener of the system follows when it is full and a newcomer comes: it
// lets go of the peer idle longest, greeted or not, unless the peer's protocol keeps it (it holds something
// a person would lose, such as a started stream); when every peer is kept, the newcomer is turned away.
// The local-socket server applies it to the peers it serves, the camera to the hosts it took over from it.
// Threading: a plain function over the caller's peers; the caller holds what guards them.
// Lifetime: none.
#pragma once

#include <iterator>
#include <ranges>

namespace platform::localsocket {

// The peer of `peers` to let go (end(peers) when every one is kept): the one whose `lastActive(peer)` is
// earliest among those for which `kept(peer)` is false; the first of equals.
template <std::ranges::forward_range Peers, typename LastActive, typename Kept>
std::ranges::iterator_t<Peers> peerToLetGo(Peers& peers, LastActive lastActive, Kept kept) {
    auto chosen = std::ranges::end(peers);
    for (auto it = std::ranges::begin(peers); it != std::ranges::end(peers); ++it) {
        if (kept(*it)) continue;
        if (chosen == std::ranges::end(peers) || lastActive(*it) < lastActive(*chosen)) chosen = it;
    }
    return chosen;
}

}  // namespace platform::localsocket
