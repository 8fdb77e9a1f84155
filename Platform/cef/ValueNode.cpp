#include "Platform/cef/ValueNode.h"

#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace cef_internal {

CefValueType TypeOf(const Node& node) {
  static constexpr CefValueType kTypes[] = {VTYPE_INVALID, VTYPE_NULL,   VTYPE_BOOL,       VTYPE_INT, VTYPE_DOUBLE,
                                            VTYPE_STRING,  VTYPE_BINARY, VTYPE_DICTIONARY, VTYPE_LIST};
  return kTypes[node.v.index()];
}

namespace {

bool IsEmptyContainer(const Node& node) {
  if (const auto* d = std::get_if<std::shared_ptr<DictData>>(&node.v))
    return (*d)->items.empty();
  if (const auto* l = std::get_if<std::shared_ptr<ListData>>(&node.v))
    return (*l)->items.empty();
  return false;
}

}  // namespace

namespace {

using ListPtr = std::shared_ptr<ListData>;
using DictPtr = std::shared_ptr<DictData>;

// Moves the containers among `items` out to `pending`, leaving null in their place.
template <class Items>
void TakeContainers(Items& items, std::vector<Node>& pending) {
  for (auto& item : items) {
    Node& child = [&]() -> Node& {
      if constexpr (std::is_same_v<Items, std::vector<Node>>) {
        return item;
      } else {
        return item.second;
      }
    }();
    if (std::holds_alternative<ListPtr>(child.v) || std::holds_alternative<DictPtr>(child.v)) {
      pending.push_back(std::move(child));
      child.v = NullTag{};
    }
  }
}

// Frees the containers below `items` one at a time: a container this tree holds the last
// reference to hands its own containers over before it goes, so no destructor recurses.
template <class Items>
void ReleaseChildren(Items& items) {
  std::vector<Node> pending;
  TakeContainers(items, pending);
  while (!pending.empty()) {
    Node node = std::move(pending.back());
    pending.pop_back();
    if (auto* list = std::get_if<ListPtr>(&node.v); list && list->use_count() == 1) {
      TakeContainers((*list)->items, pending);
    } else if (auto* dict = std::get_if<DictPtr>(&node.v); dict && dict->use_count() == 1) {
      TakeContainers((*dict)->items, pending);
    }
  }
}

// The copy of a node that is not a container, or an empty container to be filled.
Node ShallowCopy(const Node& node) {
  if (const auto* binary = std::get_if<std::shared_ptr<BinaryData>>(&node.v)) {
    return Node{std::make_shared<BinaryData>(**binary)};
  }
  if (std::holds_alternative<ListPtr>(node.v))
    return Node{std::make_shared<ListData>()};
  if (std::holds_alternative<DictPtr>(node.v))
    return Node{std::make_shared<DictData>()};
  return node;
}

// Equality of two nodes of the same scalar kind (null, bool, int, double, string).
bool SameScalar(const Node& a, const Node& b) {
  return std::visit(
      [&](const auto& left) -> bool {
        using T = std::decay_t<decltype(left)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, NullTag>) {
          return true;
        } else {
          return left == std::get<T>(b.v);
        }
      },
      a.v);
}

}  // namespace

ListData::~ListData() {
  ReleaseChildren(items);
}
DictData::~DictData() {
  ReleaseChildren(items);
}

Node DeepCopy(const Node& node, bool excludeEmptyChildren) {
  Node root = ShallowCopy(node);
  // Pairs of a source container and its copy still to be filled.
  std::vector<std::pair<const Node*, Node*>> work{{&node, &root}};
  std::vector<DictData*> copiedDictionaries;  // parents before their children
  while (!work.empty()) {
    const auto [source, target] = work.back();
    work.pop_back();
    if (const auto* list = std::get_if<ListPtr>(&source->v)) {
      auto& items = std::get<ListPtr>(target->v)->items;
      items.reserve((*list)->items.size());
      for (const Node& child : (*list)->items)
        items.push_back(ShallowCopy(child));
      for (std::size_t i = 0; i < items.size(); ++i)
        work.emplace_back(&(*list)->items[i], &items[i]);
    } else if (const auto* dict = std::get_if<DictPtr>(&source->v)) {
      auto& copy = *std::get<DictPtr>(target->v);
      copiedDictionaries.push_back(&copy);
      for (const auto& [key, child] : (*dict)->items) {
        Node& slot = copy.items.emplace(key, ShallowCopy(child)).first->second;
        work.emplace_back(&child, &slot);
      }
    }
  }
  if (excludeEmptyChildren) {
    // Children first, so a dictionary left empty by its own pruning is pruned from its parent.
    for (auto it = copiedDictionaries.rbegin(); it != copiedDictionaries.rend(); ++it) {
      std::erase_if((*it)->items, [](const auto& entry) { return IsEmptyContainer(entry.second); });
    }
  }
  return root;
}

bool DeepEqual(const Node& a, const Node& b) {
  std::vector<std::pair<const Node*, const Node*>> work{{&a, &b}};
  while (!work.empty()) {
    const auto [left, right] = work.back();
    work.pop_back();
    if (left->v.index() != right->v.index())
      return false;
    if (const auto* list = std::get_if<ListPtr>(&left->v)) {
      const auto& l = (*list)->items;
      const auto& r = std::get<ListPtr>(right->v)->items;
      if (l.size() != r.size())
        return false;
      for (std::size_t i = 0; i < l.size(); ++i)
        work.emplace_back(&l[i], &r[i]);
    } else if (const auto* dict = std::get_if<DictPtr>(&left->v)) {
      const auto& l = (*dict)->items;
      const auto& r = std::get<DictPtr>(right->v)->items;
      if (l.size() != r.size())
        return false;
      for (auto li = l.begin(), ri = r.begin(); li != l.end(); ++li, ++ri) {
        if (li->first != ri->first)
          return false;
        work.emplace_back(&li->second, &ri->second);
      }
    } else if (const auto* binary = std::get_if<std::shared_ptr<BinaryData>>(&left->v)) {
      if (**binary != *std::get<std::shared_ptr<BinaryData>>(right->v))
        return false;
    } else if (!SameScalar(*left, *right)) {
      return false;
    }
  }
  return true;
}

bool BoolOf(const Node& node) {
  const auto* value = std::get_if<bool>(&node.v);
  return value ? *value : false;
}

int IntOf(const Node& node) {
  const auto* value = std::get_if<int>(&node.v);
  return value ? *value : 0;
}

double DoubleOf(const Node& node) {
  if (const auto* value = std::get_if<double>(&node.v))
    return *value;
  if (const auto* value = std::get_if<int>(&node.v))
    return *value;
  return 0.0;
}

CefString StringOf(const Node& node) {
  const auto* value = std::get_if<std::u16string>(&node.v);
  return value ? CefString(*value) : CefString();
}

CefRefPtr<CefBinaryValue> BinaryOf(const Node& node) {
  const auto* value = std::get_if<std::shared_ptr<BinaryData>>(&node.v);
  return value ? CefRefPtr<CefBinaryValue>(new CefBinaryValue(*value)) : nullptr;
}

CefRefPtr<CefDictionaryValue> DictionaryOf(const Node& node) {
  const auto* value = std::get_if<std::shared_ptr<DictData>>(&node.v);
  return value ? CefRefPtr<CefDictionaryValue>(new CefDictionaryValue(*value)) : nullptr;
}

CefRefPtr<CefListValue> ListOf(const Node& node) {
  const auto* value = std::get_if<std::shared_ptr<ListData>>(&node.v);
  return value ? CefRefPtr<CefListValue>(new CefListValue(*value)) : nullptr;
}

}  // namespace cef_internal
