// Internal storage of the value classes: one Node per value; binary, dictionary and list data are
// shared between the handles that reference them. Threading: as the value classes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Platform/cef/CefValues.h"

namespace cef_internal {

struct NullTag {};

struct Node {
  std::variant<std::monostate,
               NullTag,
               bool,
               int,
               double,
               std::u16string,
               std::shared_ptr<BinaryData>,
               std::shared_ptr<DictData>,
               std::shared_ptr<ListData>>
      v{NullTag{}};
};

// Containers free their children without recursion, so a tree of any depth can be dropped.
struct ListData {
  ListData() = default;
  ListData(const ListData&) = default;
  ~ListData();
  std::vector<Node> items;
};

struct DictData {
  DictData() = default;
  DictData(const DictData&) = default;
  ~DictData();
  std::map<std::string, Node> items;  // UTF-8 keys, sorted byte-wise
};

CefValueType TypeOf(const Node& node);
// A copy that shares nothing with the original; empty children are dropped when asked. Copying and
// comparing walk the tree without recursion, so any depth is safe.
Node DeepCopy(const Node& node, bool excludeEmptyChildren = false);
bool DeepEqual(const Node& a, const Node& b);

bool BoolOf(const Node& node);
int IntOf(const Node& node);
double DoubleOf(const Node& node);
CefString StringOf(const Node& node);
CefRefPtr<CefBinaryValue> BinaryOf(const Node& node);
CefRefPtr<CefDictionaryValue> DictionaryOf(const Node& node);
CefRefPtr<CefListValue> ListOf(const Node& node);

}  // namespace cef_internal
