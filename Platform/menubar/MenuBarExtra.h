// MenuBarExtra: the program's item in the menu bar: whether it is in the menu bar (a binding the owner
// reads and writes), its label image, and its pull-down menu drawn from the owner's content. The owner
// calls setNeedsDisplay() at every change of what the content reads (its change announcer); the redraw runs
// later as one job on the main executor, so several changes in a row give one redraw that sees them all.
// Choosing an item runs its action on the main thread, like a click; removing the item from the menu bar
// writes false through the binding, as a person dragging it out of the menu bar would.
// Threading: setNeedsDisplay() from any thread; everything else on the main thread.
// Lifetime: owned by the program's application object. A redraw queued when it is destroyed does nothing.
// The content, label and binding are called only on the main thread and only while the item lives.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/menubar/MenuTree.h"
#include "Platform/runtime/Executor.h"

namespace menubar {

class MenuBarExtra {
  public:
    struct Binding {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };
    using Content = std::function<Menu()>;
    using Label = std::function<std::string()>;  // the label's image name

    struct Snapshot {
        bool isInserted = false;
        std::string labelImage;
        Menu menu;
        std::uint64_t generation = 0;  // counts redraws
    };

    MenuBarExtra(rt::Executor& main, Binding isInserted, Content content, Label label);
    ~MenuBarExtra();
    MenuBarExtra(const MenuBarExtra&) = delete;
    MenuBarExtra& operator=(const MenuBarExtra&) = delete;

    // Queues one redraw on the main executor unless one is queued already.
    void setNeedsDisplay();
    // Draws now (main thread).
    void render();
    // The last drawing (main thread).
    const Snapshot& snapshot() const { return snapshot_; }

    enum class ChooseOutcome { chosen, notInMenuBar, noSuchItem, notSelectable };
    // Runs the action of the item `path` names in the last drawing (main thread).
    ChooseOutcome choose(std::string_view path);
    // The person takes the item out of the menu bar: writes false through the binding (main thread).
    void removeFromMenuBar();

    // The menu bar as text: "menu-bar item: shown|hidden, image NAME" and, while shown, the menu.
    std::string describe() const;

  private:
    rt::Executor& main_;
    Binding isInserted_;
    Content content_;
    Label label_;
    Snapshot snapshot_;
    std::shared_ptr<std::atomic<bool>> redrawQueued_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<MenuBarExtra*> self_;  // cleared on destruction; queued redraws hold it weakly
};

}  // namespace menubar
