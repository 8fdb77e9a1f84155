// VoveveHost: window.vUrirev's share of a renderer process, in one place for the helper's renderer
// application and for every harness that drives it. It makes the one VoveveCapabilities from the
// first initial state a browser brings (with its projections, never replaced), installs vUrirev in
// a context (read-only, hidden from enumeration, not deletable), forgets a released context (and
// reports a released main frame's event emitter not ready), and takes the browser messages that
// belong to vUrirev: those matched by name (the state reports), then its projections' messages.
// HelperProjections is the helper's projection list; a harness may pass another.
//
// Threading: renderer main thread only, inside browser-layer callbacks.
// Lifetime: owned by value by its renderer application, for the process's life; it holds the one
// counted VoveveCapabilities (page functions hold it too), made on the first initial state.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Helper/common/voveve_capabilities.h"

namespace quolt {

class VoveveHost {
 public:
  using MakeProjections = std::function<VoveveCapabilities::ProjectionList()>;

  // The helper's projections in their order: login item, window overlay, system video effects,
  // event proxy.
  static VoveveCapabilities::ProjectionList HelperProjections();
  // The names DispatchByName matches, in the order it tests them.
  static std::vector<std::string> DispatchedMessageNames();

  // `makeProjections` is asked once, when the state is made; empty gives no projections.
  explicit VoveveHost(MakeProjections makeProjections = &HelperProjections);

  // Makes the state from the first initial state brought; later ones (and none) are not used.
  void OnBrowserCreated(const CefRefPtr<CefDictionaryValue>& initialState);
  // Sets vUrirev on the entered context's global object, when the state exists.
  void InstallInContext(const CefRefPtr<CefV8Value>& global, const CefRefPtr<CefV8Context>& context);
  // Drops the context's object and callbacks, then reports the frame's event emitter not ready (a
  // main frame's only).
  void OnContextReleased(const CefRefPtr<CefFrame>& frame, const CefRefPtr<CefV8Context>& context);
  // A state report matched by name: done in the frame's valid context where it needs one (nothing
  // without it or without a state) and consumed. False for any other name.
  bool DispatchByName(const CefRefPtr<CefFrame>& frame, const CefRefPtr<CefProcessMessage>& message);
  // The state's projections' messages (VoveveCapabilities::HandleProcessMessage); false without a
  // state.
  bool OfferToProjections(const CefRefPtr<CefBrowser>& browser,
                          const CefRefPtr<CefFrame>& frame,
                          CefProcessId source,
                          const CefRefPtr<CefProcessMessage>& message);

  CefRefPtr<VoveveCapabilities> capabilities() const { return capabilities_; }

 private:
  MakeProjections makeProjections_;
  CefRefPtr<VoveveCapabilities> capabilities_;
};

}  // namespace quolt
