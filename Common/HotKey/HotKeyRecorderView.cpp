#include "Common/HotKey/HotKeyRecorderView.h"

#include "Common/Bundle/ResourceBundle.h"

HotKeyRecorderView::HotKeyRecorderView(swiftui::Binding<std::optional<HotKey>> hotKey,
                                       swiftui::Binding<bool> isRecording)
    : hotKey_(std::move(hotKey)),
      isRecording_(std::move(isRecording)),
      displayText_(commonLocalizedString("Click to record")),
      isFocused_(false) {}

HotKeyRecorderView::Body HotKeyRecorderView::body() const {
    Body body{
        "center", 0,
        HotKeyRecorderTextField{hotKey_, isRecording_, displayText_.projectedValue(),
                                isFocused_.projectedValue()},
        commonLocalizedString("Click to record a new hotkey combination. Press any key combination with "
                              "modifiers (⌘, ⌥, ⌃, ⇧) or press Esc to cancel."),
        std::nullopt};
    if (hotKey_.wrappedValue() && !isRecording_.wrappedValue()) {
        auto hotKey = hotKey_;
        body.clearButton = ClearButton{"xmark.circle.fill",
                                       "secondary",
                                       "small",
                                       "plain",
                                       8,
                                       commonLocalizedString("Clear hotkey"),
                                       [hotKey] { hotKey.set(std::nullopt); }};
    }
    return body;
}
