/*
 * Builds the agent's whole menu as a list of items in display order, from the title down to the
 * settings entry. The launching, the link opening and their log lines sit in the items' actions,
 * so they happen when an item is chosen and not while the menu is drawn.
 */
#include "MenuBarApp/Menu/MainMenuContentView.h"

#include "MenuBarApp/Launch/VoveveURLBuilder.h"
#include "MenuBarApp/Menu/MenuText.h"
#include "MenuBarApp/RemoteControl/AgentLog.h"

using menubar::Menu;
using menubar::MenuItem;

namespace {

MenuItem webAppItem(MenuModel& model, const char* title, const char* image, WebApp::WebAppType type,
                    std::string logText) {
    return MenuItem::button(MenuText::localized(title),
                            [&model, type, logText = std::move(logText)] {
                                model.launchVistrel(LaunchMode::webApp(type), {});
                                // The action keeps its own text and passes on a copy, so choosing
                                // the item again logs the same line; an exception from the launch
                                // skips it.
                                agentlog::message(logText, LogLevel::info);
                            })
        .withImage(image);
}

void append(Menu& menu, Menu part) {
    for (auto& item : part) menu.push_back(std::move(item));
}

}  // namespace

Menu MainMenuContentView::body(MenuModel& model) {
    // Must live until the return: the title lookups below, including those in the views called
    // from here, then share one chosen localisation.
    const MenuText::Drawing drawing;
    Menu menu;
    menu.push_back(MenuItem::heading(MenuText::localized("Vistrel Tools")));
    menu.push_back(webAppItem(model, "Camera", "Camera", WebApp::WebAppType::camera, "Opened Camera."));
    menu.push_back(webAppItem(model, "Creator", "Creator", WebApp::WebAppType::creator, "Opened Creator."));
    menu.push_back(webAppItem(model, "Recorder", "ScreenRecorder", WebApp::WebAppType::screenRecorder,
                              "Opened Recorder."));
    menu.push_back(webAppItem(model, "Stacks", "Stacks", WebApp::WebAppType::stacks, "Opened Stacks."));
    menu.push_back(MenuItem::separator());
    append(menu, RemoteControlMenuView::body(model));
    menu.push_back(MenuItem::separator());
    menu.push_back(OpenSettingsButtonView::body(model));
    return menu;
}

MenuItem OpenSettingsButtonView::body(MenuModel& model) {
    return MenuItem::button(MenuText::localized("Settings…"),
                            [&model] {
                                const auto url = platform::Url::parse(VoveveURLBuilder::kGlobalSettingsLink);
                                // A link that does not parse ends the action with nothing opened
                                // and nothing logged.
                                if (!url) return;
                                model.openURL(*url);
                                agentlog::message("Opened Settings via deep link.", LogLevel::info);
                            })
        .withImage("gear");
}
