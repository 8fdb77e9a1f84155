// VistrelMenuBarApp: the agent's application: its model, its one real scene (the menu-bar item, shown while
// the model's showsMenuBarIcon is on, labelled "VistrelLogoSubtract" while the camera has viewers and
// "VistrelLogo" otherwise, with MainMenuContentView as its menu) and the launch line. The settings scene is
// empty and the agent offers no quit or settings command, so neither appears here.
// Threading: main thread only. Lifetime: made once by the program's entry and kept until it ends; the
// menu-bar item is destroyed before the model.
#pragma once

#include <memory>
#include <string>

#include "MenuBarApp/App/Model.h"
#include "Platform/menubar/MenuBarExtra.h"

class VistrelMenuBarApp {
  public:
    using Model = VistrelMenuBarAppModel;

    // "CFBundleVersion" of the main bundle when it is text, otherwise "Unknown"; worked out once.
    static const std::string& bundleVersion();
    // "Finished launching: <bundle path> (<version>) in <first preferred localization or "unknown">".
    static std::string launchLine();

    // Creates the model, then logs the launch line.
    explicit VistrelMenuBarApp(Model::Environment environment);
    ~VistrelMenuBarApp();

    const std::shared_ptr<Model>& model() const { return model_; }
    menubar::MenuBarExtra& menuBarExtra() { return *menuBarExtra_; }

  private:
    std::shared_ptr<Model> model_;
    std::unique_ptr<menubar::MenuBarExtra> menuBarExtra_;
    platform::Cancellable redraws_;
};
