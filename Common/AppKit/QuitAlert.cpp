#include "Common/AppKit/QuitAlert.h"

#include "Common/Bundle/ResourceBundle.h"

QuitAlertTexts quitAlertTexts() {
    return QuitAlertTexts{commonLocalizedString("Are you sure you want to quit?"),
                          commonLocalizedString("Quit"), commonLocalizedString("Cancel")};
}
