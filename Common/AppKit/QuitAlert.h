// The quit confirmation's texts, localised through the Common library's resource bundle: the message and
// the two buttons, "Quit" (Command-Q, destructive) first and "Cancel" (Escape) second.
// Threading: any thread.
#pragma once

#include <string>

struct QuitAlertTexts {
    std::string message;
    std::string quitButton;
    std::string cancelButton;
};

QuitAlertTexts quitAlertTexts();
