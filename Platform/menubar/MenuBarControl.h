// MenuBarControl: the requests of the control socket, answered for one menu-bar item:
//   "dump"              the menu bar as text (MenuBarExtra::describe), drawn afresh first
//   "choose <path>"     chooses the item the path names (its number or its title)
//   "remove-item"       takes the item out of the menu bar
//   "press <keys>"      hands the combination to the program's press handler (hot keys)
//   "ping"              answers "ok"
// Replies are "ok\n" followed by the text, or "error: " and why.
// Threading: main thread (the server calls it there). Lifetime: the item and the press handler must
// outlive it; the program destroys its control server first.
#pragma once

#include <functional>
#include <string>

#include "Platform/menubar/MenuBarExtra.h"

namespace menubar {

class MenuBarControl {
  public:
    // Given the combination text, returns the reply text (or throws std::exception for an error reply).
    using PressHandler = std::function<std::string(const std::string& keys)>;

    MenuBarControl(MenuBarExtra& item, PressHandler press) : item_(item), press_(std::move(press)) {}

    std::string handle(const std::string& request);

  private:
    MenuBarExtra& item_;
    PressHandler press_;
};

}  // namespace menubar
