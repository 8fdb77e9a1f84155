// NSToolbarItem: one item of a window's toolbar: its identifier and the view it shows.
// Threading: main thread only. Lifetime: the item shares its view.
#pragma once

#include <memory>
#include <string>

#include "Platform/appkit/View.h"

namespace platform {

struct NSToolbarItem {
    std::string itemIdentifier;
    std::shared_ptr<NSView> view;
};

}  // namespace platform
