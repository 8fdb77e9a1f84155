// HotKeyRecorderView: the control that records one hot key: the recording field beside a small clear
// button. It writes only the two values its owner binds to it, the hot key (absent: none assigned) and the
// recording flag; its own state is the text the field shows while recording and a focus flag.
// body() describes what the view shows for the current values: the field with its help text, and the clear
// button only while a hot key is assigned and nothing is being recorded.
// Threading: main thread only.
// Lifetime: a value; its state is shared storage (swiftui::State), so the bindings handed to the field stay
// valid as long as any copy of the view or of the field lives.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Common/HotKey/HotKey.h"
#include "Common/HotKey/HotKeyRecorderTextField.h"
#include "Platform/swiftui/State.h"

class HotKeyRecorderView {
  public:
    HotKeyRecorderView(swiftui::Binding<std::optional<HotKey>> hotKey, swiftui::Binding<bool> isRecording);

    struct ClearButton {
        std::string systemImage;      // "xmark.circle.fill"
        std::string foregroundStyle;  // "secondary", hierarchical
        std::string imageScale;       // "small"
        std::string buttonStyle;      // "plain"
        double leadingPadding = 0;
        std::string help;
        std::function<void()> action;  // sets the bound hot key to absent, nothing else
    };

    struct Body {
        std::string alignment;  // "center": a horizontal stack centred vertically
        double spacing = 0;
        HotKeyRecorderTextField textField;
        std::string textFieldHelp;
        std::optional<ClearButton> clearButton;
    };

    Body body() const;

    const std::string& displayText() const { return displayText_.wrappedValue(); }
    bool isFocused() const { return isFocused_.wrappedValue(); }

  private:
    swiftui::Binding<std::optional<HotKey>> hotKey_;
    swiftui::Binding<bool> isRecording_;
    swiftui::State<std::string> displayText_;
    swiftui::State<bool> isFocused_;
};
