// The native functions of window.vUrirev as one table made from voveve_functions.def: the members that
// carry them, a case per function, and the rows (member, case, page name) that the attaching of
// VoveveCapabilities reads; each attached function's handler is made for its row and serves its case.
// Threading: constants; any thread. Lifetime: static.
#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

#include "Helper/common/function_identifier.h"

namespace quolt {

// The objects of vUrirev that carry native functions, each served by one handler.
enum class VoveveMember {
  TopLevel,       // vUrirev itself
  Camera,         // vUrirev.capabilities.camera
  Microphone,     // vUrirev.capabilities.microphone
  MainAppWindow,  // vUrirev.windows.mainAppWindow
  VirtualCamera,  // vUrirev.virtualCamera
};

enum class VoveveFunction {
#define VOVEVE_FUNCTION(member, name, action) member##_##name,
#define VOVEVE_CALLBACK_SETTER(member, name, registry) member##_##name,
#include "Helper/common/voveve_functions.def"
};

struct VoveveFunctionRow {
  VoveveMember member;
  VoveveFunction function;
  const char* name;  // the page's name of the function
};

inline constexpr VoveveFunctionRow kVoveveFunctionRows[] = {
#define VOVEVE_FUNCTION(member, name, action) \
  {VoveveMember::member, VoveveFunction::member##_##name, FunctionIdentifier::name},
#define VOVEVE_CALLBACK_SETTER(member, name, registry) \
  {VoveveMember::member, VoveveFunction::member##_##name, FunctionIdentifier::name},
#include "Helper/common/voveve_functions.def"
};

// Each member's rows are together and name each function once: a member's slice is its attach list.
constexpr bool VoveveFunctionRowsAreGroupedAndDistinct() {
  constexpr std::size_t count = std::size(kVoveveFunctionRows);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      if (kVoveveFunctionRows[j].member != kVoveveFunctionRows[i].member)
        continue;
      if (kVoveveFunctionRows[j - 1].member != kVoveveFunctionRows[i].member)
        return false;  // the member's rows are split
      if (std::string_view(kVoveveFunctionRows[j].name) == kVoveveFunctionRows[i].name)
        return false;  // one member names a function twice
    }
  }
  return true;
}
static_assert(VoveveFunctionRowsAreGroupedAndDistinct(), "voveve_functions.def: group a member's rows, name each once");

// A row's function is its place in the table, so that a handler made for a row finds it without a search.
constexpr bool VoveveFunctionsAreTheirRowIndexes() {
  for (std::size_t i = 0; i < std::size(kVoveveFunctionRows); ++i) {
    if (static_cast<std::size_t>(kVoveveFunctionRows[i].function) != i)
      return false;
  }
  return true;
}
static_assert(VoveveFunctionsAreTheirRowIndexes(), "voveve_functions.def: the enumeration follows the rows");

// The rows of one member, in attach order (a member's rows are contiguous in the table).
constexpr std::span<const VoveveFunctionRow> VoveveFunctionsOf(VoveveMember member) {
  std::size_t first = 0;
  while (first < std::size(kVoveveFunctionRows) && kVoveveFunctionRows[first].member != member)
    ++first;
  std::size_t last = first;
  while (last < std::size(kVoveveFunctionRows) && kVoveveFunctionRows[last].member == member)
    ++last;
  return {kVoveveFunctionRows + first, last - first};
}

}  // namespace quolt
