#include "Platform/cef/ValueNode.h"

#include <cstring>
#include <type_traits>

namespace cef_internal {

CefValueType TypeOf(const Node& node) {
  static constexpr CefValueType kTypes[] = {VTYPE_INVALID, VTYPE_NULL,   VTYPE_BOOL,
                                            VTYPE_INT,     VTYPE_DOUBLE, VTYPE_STRING,
                                            VTYPE_BINARY,  VTYPE_DICTIONARY, VTYPE_LIST};
  return kTypes[node.v.index()];
}

namespace {

bool IsEmptyContainer(const Node& node) {
  if (const auto* d = std::get_if<std::shared_ptr<DictData>>(&node.v)) return (*d)->items.empty();
  if (const auto* l = std::get_if<std::shared_ptr<ListData>>(&node.v)) return (*l)->items.empty();
  return false;
}

}  // namespace

Node DeepCopy(const Node& node, bool excludeEmptyChildren) {
  return std::visit(
      [&](const auto& value) -> Node {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::shared_ptr<BinaryData>>) {
          return Node{std::make_shared<BinaryData>(*value)};
        } else if constexpr (std::is_same_v<T, std::shared_ptr<DictData>>) {
          auto copy = std::make_shared<DictData>();
          for (const auto& [key, child] : value->items) {
            Node childCopy = DeepCopy(child, excludeEmptyChildren);
            if (excludeEmptyChildren && IsEmptyContainer(childCopy)) continue;
            copy->items.emplace(key, std::move(childCopy));
          }
          return Node{copy};
        } else if constexpr (std::is_same_v<T, std::shared_ptr<ListData>>) {
          auto copy = std::make_shared<ListData>();
          copy->items.reserve(value->items.size());
          for (const auto& child : value->items) copy->items.push_back(DeepCopy(child, excludeEmptyChildren));
          return Node{copy};
        } else {
          return Node{value};
        }
      },
      node.v);
}

bool DeepEqual(const Node& a, const Node& b) {
  if (a.v.index() != b.v.index()) return false;
  return std::visit(
      [&](const auto& left) -> bool {
        using T = std::decay_t<decltype(left)>;
        const auto& right = std::get<T>(b.v);
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, NullTag>) {
          return true;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<BinaryData>>) {
          return *left == *right;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<DictData>>) {
          if (left->items.size() != right->items.size()) return false;
          for (auto l = left->items.begin(), r = right->items.begin(); l != left->items.end(); ++l, ++r) {
            if (l->first != r->first || !DeepEqual(l->second, r->second)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<ListData>>) {
          if (left->items.size() != right->items.size()) return false;
          for (std::size_t i = 0; i < left->items.size(); ++i) {
            if (!DeepEqual(left->items[i], right->items[i])) return false;
          }
          return true;
        } else {
          return left == right;
        }
      },
      a.v);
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
  if (const auto* value = std::get_if<double>(&node.v)) return *value;
  if (const auto* value = std::get_if<int>(&node.v)) return *value;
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
