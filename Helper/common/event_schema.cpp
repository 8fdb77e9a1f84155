#include "Helper/common/event_schema.h"

namespace quolt::event_schema {

bool IsKnownW2HEvent(std::string_view name) {
  const auto found = std::lower_bound(kKnownW2HEvents.begin(), kKnownW2HEvents.end(), name);
  return found != kKnownW2HEvents.end() && !(name < *found);
}

const EventSchema* FindSchema(std::string_view name) {
  for (const EventSchema& schema : kEventSchemas) {
    if (schema.name.size() == name.size() && schema.name == name)
      return &schema;
  }
  return nullptr;
}

}  // namespace quolt::event_schema
