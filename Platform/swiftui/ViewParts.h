// Pieces of the user-interface layer that views are described with: the environment a representable view
// is updated in, the conditional content of a view modifier, and the hosting view that puts a view into the
// window system's view hierarchy.
// Threading: main thread only.
// Lifetime: a hosting view owns a copy of its content.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "Platform/appkit/View.h"

namespace swiftui {

// What a view's environment says; only what our views read.
struct EnvironmentValues {
    bool isEnabled = true;
};

// One of two views; which one is told by the index, so that the two branches keep identities of their own.
template <typename TrueContent, typename FalseContent>
using ConditionalContent = std::variant<TrueContent, FalseContent>;

// A content's ideal size, when it knows one.
template <typename Content>
concept SizedContent = requires(const Content& content) {
    { content.idealSize() } -> std::convertible_to<platform::CGSize>;
};

// NSHostingView: a window-system view that shows a user-interface view; its fitting size is the content's
// ideal size (zero for content without one).
template <typename Content>
class NSHostingView : public platform::NSView {
  public:
    explicit NSHostingView(Content content) : content_(std::move(content)) {}
    std::string className() const override { return "NSHostingView"; }
    const Content& rootView() const { return content_; }
    platform::CGSize fittingSize() const override {
        if constexpr (SizedContent<Content>) {
            return content_.idealSize();
        } else {
            return {};
        }
    }

  private:
    Content content_;
};

}  // namespace swiftui
