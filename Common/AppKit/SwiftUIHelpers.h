// Helpers for user-interface views: a toolbar item that hosts a view, and the conditional modifier that
// applies a transform to a view only when a condition holds.
// Threading: main thread only.
// Lifetime: the toolbar item shares its hosting view, which owns a copy of the content.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "Platform/appkit/Toolbar.h"
#include "Platform/swiftui/ViewParts.h"

// A toolbar item with `identifier` whose view hosts `content`; the hosting view keeps its frame origin and
// takes its fitting size.
template <typename Content>
platform::NSToolbarItem toolbarItem(Content content, std::string identifier) {
    auto hosting = std::make_shared<swiftui::NSHostingView<Content>>(std::move(content));
    hosting->setFrame(platform::CGRect{hosting->frame().origin, hosting->fittingSize()});
    return platform::NSToolbarItem{std::move(identifier), std::move(hosting)};
}

// `transform(view)` when `condition` holds, else `view`, as the two branches of one conditional view (the
// first alternative is the transformed branch, also when both have the same type).
template <typename View, typename Transform>
auto ifModifier(View view, bool condition, Transform transform)
    -> swiftui::ConditionalContent<decltype(transform(view)), View> {
    using Result = swiftui::ConditionalContent<decltype(transform(view)), View>;
    if (condition) return Result(std::in_place_index<0>, transform(std::move(view)));
    return Result(std::in_place_index<1>, std::move(view));
}
