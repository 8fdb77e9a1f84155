#include "Helper/renderer/window_function_groups.h"

namespace quolt {

// Each group is wired in here as it is built.
WindowFunctionGroups MakeWindowFunctionGroups() {
  WindowFunctionGroups groups;
  return groups;
}

}  // namespace quolt
