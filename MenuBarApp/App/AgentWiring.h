// AgentWiring: connects the agent's model to the program's real parts: the remote-control link with the
// main application, the workspace that opens links, the main bundle's identifier, the stream-clients
// monitor and the fatal stop.
// Threading: main thread. Lifetime: made by the entry before the application and kept until after it;
// detach() lets go of the model's side before the program ends.
#pragma once

#include <memory>

#include "MenuBarApp/App/Model.h"

class AgentWiring {
  public:
    AgentWiring();
    ~AgentWiring();

    VistrelMenuBarAppModel::Environment environment();
    void attach(const std::shared_ptr<VistrelMenuBarAppModel>& model);
    void detach();

  private:
    struct Parts;
    std::shared_ptr<Parts> parts_;
};
