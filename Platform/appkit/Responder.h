// NSResponder: a link of the responder chain. Events and first-responder requests travel along it: a view
// passes to its superview, the content view to its window. The default handlers pass the event on; the
// chain ends without effect.
// Threading: main thread only. Lifetime: responders do not own their next responder.
#pragma once

#include "Platform/appkit/Event.h"

namespace platform {

class NSResponder {
  public:
    virtual ~NSResponder() = default;

    virtual NSResponder* nextResponder() const { return nullptr; }
    virtual bool acceptsFirstResponder() { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    virtual void keyDown(const NSEvent& event) {
        if (auto* next = nextResponder()) next->keyDown(event);
    }
    virtual void keyUp(const NSEvent& event) {
        if (auto* next = nextResponder()) next->keyUp(event);
    }
    virtual void flagsChanged(const NSEvent& event) {
        if (auto* next = nextResponder()) next->flagsChanged(event);
    }
    virtual void mouseDown(const NSEvent& event) {
        if (auto* next = nextResponder()) next->mouseDown(event);
    }
};

}  // namespace platform
