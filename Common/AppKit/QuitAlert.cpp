#include "Common/AppKit/QuitAlert.h"

#include "Common/Bundle/ResourceBundle.h"
#include "Platform/appkit/Alert.h"
#include "Platform/appkit/Application.h"

QuitAlertTexts quitAlertTexts() {
    return QuitAlertTexts{commonLocalizedString("Are you sure you want to quit?"),
                          commonLocalizedString("Quit"), commonLocalizedString("Cancel")};
}

void showQuitAlert() {
    const auto texts = quitAlertTexts();
    platform::NSAlert alert;
    alert.alertStyle = platform::NSAlertStyle::warning;
    alert.messageText = texts.message;
    alert.addButtonWithTitle(texts.quitButton);
    alert.addButtonWithTitle(texts.cancelButton);
    auto& quit = *alert.buttons().front();
    quit.setKeyEquivalent("q");
    quit.setKeyEquivalentModifierMask(platform::NSEventModifierFlagCommand);
    quit.setHasDestructiveAction(true);
    alert.buttons().back()->setKeyEquivalent("\x1b");
    if (alert.runModal() == platform::NSAlertFirstButtonReturn) platform::NSApplication::shared().terminate();
}
