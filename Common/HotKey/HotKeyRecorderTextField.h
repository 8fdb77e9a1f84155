// The hot-key recorder's field: HotKeyRecorderTextField (the representable that makes and updates the
// window-system field), its Coordinator (the recording logic and the local key-event monitor, free of any
// view), RecordingTextField (starts recording on a click, stops when it loses first responder) and
// PaddedTextFieldCell (text inset 4 points and centred vertically).
// While recording, every key-down and flags-changed event of the application is swallowed; Escape stops
// (keeping the hot key), a key pressed with Command, Option, Shift or Control becomes the new hot key.
// Threading: main thread only; the monitor's handler runs there too; the stop that follows disabling the
// field is posted to the main executor.
// Lifetime: the representable's owner keeps the coordinator as long as the view; the field and the monitor
// hold the coordinator weakly, so a gone coordinator passes events on and is not called. The coordinator
// removes its monitor when it goes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Common/HotKey/HotKey.h"
#include "Platform/appkit/Application.h"
#include "Platform/appkit/Controls.h"
#include "Platform/swiftui/State.h"
#include "Platform/swiftui/ViewParts.h"

class RecordingTextField;

struct HotKeyRecorderTextField {
    swiftui::Binding<std::optional<HotKey>> hotKey;
    swiftui::Binding<bool> isRecording;
    swiftui::Binding<std::string> displayText;
    swiftui::Binding<bool> isFocused;

    class Coordinator : public std::enable_shared_from_this<Coordinator> {
      public:
        Coordinator(swiftui::Binding<std::optional<HotKey>> hotKey, swiftui::Binding<bool> isRecording,
                    swiftui::Binding<std::string> displayText, swiftui::Binding<bool> isFocused);
        ~Coordinator();
        Coordinator(const Coordinator&) = delete;
        Coordinator& operator=(const Coordinator&) = delete;

        // Recording on and focused, the prompt shown, a fresh local monitor for key-down and flags-changed
        // events installed.
        void startRecording();
        // Recording off and unfocused, the monitor removed, the hot key cleared when asked, and the text
        // back to the hot key's symbols or "Click to record".
        void stopRecording(bool clearHotKey);
        bool hasLocalMonitor() const { return localMonitor_ != nullptr; }

      private:
        void handleKeyEvent(const platform::NSEvent& event);
        void removeLocalMonitor();
        static std::uint32_t carbonModifiersFrom(platform::NSEventModifierFlags flags);
        static std::string keyComboString(platform::NSEventModifierFlags flags, std::uint16_t keyCode);
        static std::string userFriendlyString(platform::NSEventModifierFlags flags, std::uint16_t keyCode);

        swiftui::Binding<std::optional<HotKey>> hotKey_;
        swiftui::Binding<bool> isRecording_;
        swiftui::Binding<std::string> displayText_;
        swiftui::Binding<bool> isFocused_;
        platform::EventMonitorToken localMonitor_;
    };

    struct Context {
        std::shared_ptr<Coordinator> coordinator;
        swiftui::EnvironmentValues environment;
    };

    std::shared_ptr<Coordinator> makeCoordinator() const;
    std::shared_ptr<RecordingTextField> makeNSView(const Context& context) const;
    void updateNSView(RecordingTextField& field, const Context& context) const;
};

class PaddedTextFieldCell : public platform::NSTextFieldCell {
  public:
    using NSTextFieldCell::NSTextFieldCell;
    // The default rectangle inset by 4 points horizontally, its text line centred in the bounds' height.
    platform::CGRect drawingRectForBounds(const platform::CGRect& bounds) const override;
};

class RecordingTextField : public platform::NSTextField {
  public:
    explicit RecordingTextField(platform::CGRect frame = {});
    std::string className() const override { return "RecordingTextField"; }

    std::weak_ptr<HotKeyRecorderTextField::Coordinator> coordinator;
    bool isCurrentlyFirstResponder() const { return isCurrentlyFirstResponder_; }

    void mouseDown(const platform::NSEvent& event) override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool acceptsFirstResponder() override { return isEnabled(); }

  private:
    bool isCurrentlyFirstResponder_ = false;
};
