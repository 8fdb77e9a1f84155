// The quit confirmation's texts, localised through the Common library's resource bundle: the message and
// the two buttons, "Quit" (Command-Q, destructive) first and "Cancel" (Escape) second; and the modal
// confirmation itself, which asks the application to terminate when "Quit" is chosen.
// Threading: the texts on any thread; showQuitAlert on the main thread.
#pragma once

#include <string>

struct QuitAlertTexts {
    std::string message;
    std::string quitButton;
    std::string cancelButton;
};

QuitAlertTexts quitAlertTexts();

// Shows the modal warning alert; the first button's response (1000) asks the shared application to
// terminate, any other response does nothing.
void showQuitAlert();
