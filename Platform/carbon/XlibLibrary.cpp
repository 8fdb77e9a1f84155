#include "Platform/carbon/XlibLibrary.h"

#include <dlfcn.h>

#include <memory>

namespace carbon {
namespace {

std::unique_ptr<const XlibCalls> load() {
    void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    bool complete = true;
    auto find = [&](auto& call, const char* name) {
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(::dlsym(library, name));
        complete = complete && call != nullptr;
    };
    auto calls = std::make_unique<XlibCalls>();
    find(calls->openDisplay, "XOpenDisplay");
    find(calls->closeDisplay, "XCloseDisplay");
    find(calls->setErrorHandler, "XSetErrorHandler");
    find(calls->setIOErrorHandler, "XSetIOErrorHandler");
    find(calls->setIOErrorExitHandler, "XSetIOErrorExitHandler");
    find(calls->setDetectableAutoRepeat, "XkbSetDetectableAutoRepeat");
    find(calls->sync, "XSync");
    find(calls->pending, "XPending");
    find(calls->nextEvent, "XNextEvent");
    find(calls->refreshKeyboardMapping, "XRefreshKeyboardMapping");
    find(calls->keysymToKeycode, "XKeysymToKeycode");
    find(calls->grabKey, "XGrabKey");
    find(calls->ungrabKey, "XUngrabKey");
    find(calls->getModifierMapping, "XGetModifierMapping");
    find(calls->freeModifiermap, "XFreeModifiermap");
    // The library stays loaded either way: a handle closed here could unload what another part holds.
    return complete ? std::move(calls) : nullptr;
}

}  // namespace

const XlibCalls* xlib() {
    // Never destroyed: a display thread may still make its calls while the process ends.
    static const XlibCalls* const calls = load().release();
    return calls;
}

}  // namespace carbon
