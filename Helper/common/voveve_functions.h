// The native functions of window.vUrirev as one table made from voveve_functions.def: the members that
// carry them, a case per function, and the rows (member, case, page name) that the attaching and the
// dispatch of VoveveCapabilities read.
// Threading: constants and a pure lookup; any thread. Lifetime: static.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "Helper/common/function_identifier.h"
#include "Platform/cef/CefString.h"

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
  const char* name;    // the page's name of the function
  std::size_t length;  // of the name, so that a call's name of another length is passed over at once
};

inline constexpr VoveveFunctionRow kVoveveFunctionRows[] = {
#define VOVEVE_FUNCTION(member, name, action)                                       \
  {VoveveMember::member, VoveveFunction::member##_##name, FunctionIdentifier::name, \
   std::char_traits<char>::length(FunctionIdentifier::name)},
#define VOVEVE_CALLBACK_SETTER(member, name, registry)                              \
  {VoveveMember::member, VoveveFunction::member##_##name, FunctionIdentifier::name, \
   std::char_traits<char>::length(FunctionIdentifier::name)},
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

// The names are ASCII, so that their length in bytes is their length as page text.
constexpr bool VoveveFunctionNamesAreAscii() {
  for (const VoveveFunctionRow& row : kVoveveFunctionRows) {
    for (std::size_t i = 0; i < row.length; ++i) {
      if (static_cast<unsigned char>(row.name[i]) >= 0x80)
        return false;
    }
  }
  return true;
}
static_assert(VoveveFunctionNamesAreAscii(), "voveve_functions.def: the page's names are ASCII");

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

// Each member's rows, found once at compile time (indexed by the member).
inline constexpr std::span<const VoveveFunctionRow> kVoveveMemberRows[] = {
    VoveveFunctionsOf(VoveveMember::TopLevel),      VoveveFunctionsOf(VoveveMember::Camera),
    VoveveFunctionsOf(VoveveMember::Microphone),    VoveveFunctionsOf(VoveveMember::MainAppWindow),
    VoveveFunctionsOf(VoveveMember::VirtualCamera),
};
static_assert(std::size(kVoveveMemberRows) == static_cast<std::size_t>(VoveveMember::VirtualCamera) + 1,
              "kVoveveMemberRows: one entry per member, in the enumeration's order");

// The function of `member` called `name`, compared exactly; null for any other name.
inline const VoveveFunctionRow* FindVoveveFunction(VoveveMember member, const CefString& name) {
  for (const VoveveFunctionRow& row : kVoveveMemberRows[static_cast<std::size_t>(member)]) {
    // The names are ASCII: one unit a byte, compared as they are.
    const std::u16string& text = name.ToString16();
    if (text.size() == row.length && std::equal(text.begin(), text.end(), row.name))
      return &row;
  }
  return nullptr;
}

}  // namespace quolt
