// RecorderHost: the hot-key recorder as a program shows it: the owner's two values bound to the view, the
// field made once from the view's body and updated after every change (as the user-interface layer
// would), inside a key window whose content view records the key events that reach it, beside another
// editable text field that can take first responder away.
// Threading: test thread, inside a TaskEnvironment (the deferred stop goes to its main executor).
// Lifetime: neither copied nor moved (the bindings point into it); the window goes before the field.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Common/HotKey/HotKeyRecorderView.h"
#include "Platform/appkit/Application.h"
#include "Platform/appkit/Window.h"

namespace testsupport {

// A content view that records the key events that travel up to it.
class KeySink : public platform::NSView {
  public:
    using NSView::NSView;
    void keyDown(const platform::NSEvent& event) override { received.push_back(event); }
    void flagsChanged(const platform::NSEvent& event) override { received.push_back(event); }
    std::vector<platform::NSEvent> received;
};

class RecorderHost {
  public:
    explicit RecorderHost(std::optional<HotKey> initial = std::nullopt) : hotKey(std::move(initial)) {
        auto body = view.body();
        context.coordinator = body.textField.makeCoordinator();
        field = body.textField.makeNSView(context);
        field->setFrame(platform::CGRectMake(10, 10, 120, 22));
        window.setContentView(sink);
        sink->addSubview(field);
        sink->addSubview(otherField);
        window.makeKeyAndOrderFront();
        render();
    }
    RecorderHost(const RecorderHost&) = delete;
    RecorderHost& operator=(const RecorderHost&) = delete;

    // One update pass of the user-interface layer.
    void render() {
        context.environment.isEnabled = enabled;
        view.body().textField.updateNSView(*field, context);
    }
    void clickField() { click(platform::CGPoint{20, 20}); }
    void clickOtherField() { click(platform::CGPoint{160, 20}); }
    void click(platform::CGPoint point) {
        platform::NSApplication::shared().sendEvent(platform::NSEvent::mouseDown(point));
        render();
    }
    // Sends a key event through the application; answers whether it reached the window.
    bool send(const platform::NSEvent& event) {
        const bool reached = platform::NSApplication::shared().sendEvent(event);
        render();
        return reached;
    }

    std::optional<HotKey> hotKey;
    bool recording = false;
    bool enabled = true;
    HotKeyRecorderView view{
        swiftui::Binding<std::optional<HotKey>>(
            [this] { return hotKey; }, [this](std::optional<HotKey> value) { hotKey = std::move(value); }),
        swiftui::Binding<bool>([this] { return recording; }, [this](bool value) { recording = value; })};
    HotKeyRecorderTextField::Context context;
    std::shared_ptr<RecordingTextField> field;
    std::shared_ptr<platform::NSTextField> otherField =
        std::make_shared<platform::NSTextField>(platform::CGRectMake(150, 10, 100, 22));
    std::shared_ptr<KeySink> sink = std::make_shared<KeySink>(platform::CGRectMake(0, 0, 300, 60));
    platform::NSWindow window{platform::CGRectMake(0, 0, 300, 60)};
};

}  // namespace testsupport
