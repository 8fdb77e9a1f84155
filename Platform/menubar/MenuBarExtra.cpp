/*
 * Keeps the last drawing of a menu-bar item and answers from it. render asks the binding, label
 * and content for their present values and replaces the snapshot; choose and describe read only
 * that snapshot, so a change in the model shows after the next render. setNeedsDisplay folds
 * repeated calls into one posted job.
 */
#include "Platform/menubar/MenuBarExtra.h"

namespace menubar {

MenuBarExtra::MenuBarExtra(rt::Executor& main, Binding isInserted, Content content, Label label)
    : main_(main),
      isInserted_(std::move(isInserted)),
      content_(std::move(content)),
      label_(std::move(label)),
      self_(std::make_shared<MenuBarExtra*>(this)) {}

MenuBarExtra::~MenuBarExtra() {
    *self_ = nullptr;
}

void MenuBarExtra::setNeedsDisplay() {
    // exchange returns the old value, so of three calls before the job runs only the first posts.
    if (redrawQueued_->exchange(true)) return;
    std::weak_ptr<MenuBarExtra*> weak = self_;
    main_.post([weak, queued = redrawQueued_] {
        // The flag falls before drawing, so a change made during the render queues another redraw
        // and is not lost. The job shares ownership of the flag because it may run after the item
        // is gone.
        queued->store(false);
        const auto self = weak.lock();
        if (self && *self) (*self)->render();
    });
}

void MenuBarExtra::render() {
    // The new drawing is built apart and moved in at the end, so if a callback throws, the
    // previous snapshot stays whole.
    Snapshot next;
    next.isInserted = isInserted_.get();
    next.labelImage = label_();
    next.menu = content_();
    next.generation = snapshot_.generation + 1;
    snapshot_ = std::move(next);
}

MenuBarExtra::ChooseOutcome MenuBarExtra::choose(std::string_view path) {
    if (!snapshot_.isInserted) return ChooseOutcome::notInMenuBar;
    const auto index = findItem(snapshot_.menu, path);
    if (!index) return ChooseOutcome::noSuchItem;
    const MenuItem& item = snapshot_.menu[*index];
    if (!item.isSelectable() || !item.action) return ChooseOutcome::notSelectable;
    // The action may change the model and so queue a redraw; it runs on a copy so a redraw inside it
    // cannot pull the item away while it runs.
    const auto action = item.action;
    // `item` refers into the snapshot, which a render inside the action replaces, so it must not
    // be read after this call.
    action();
    return ChooseOutcome::chosen;
}

void MenuBarExtra::removeFromMenuBar() {
    // The snapshot is left alone, so describe still says "shown" until the next render reads the
    // binding.
    isInserted_.set(false);
}

std::string MenuBarExtra::describe() const {
    std::string out = std::string("menu-bar item: ") + (snapshot_.isInserted ? "shown" : "hidden") +
                      ", image " + escapeControlCharacters(snapshot_.labelImage) + "\n";
    if (snapshot_.isInserted) out += describeMenu(snapshot_.menu);
    return out;
}

}  // namespace menubar
