#include "Platform/xpc/XPCProtocol.h"

#include <stdexcept>

namespace platform {
namespace {

std::string objectEncoding(XPCValueClass valueClass) {
    const auto name = xpcClassName(valueClass);
    return name.empty() ? "@" : "@\"" + std::string(name) + "\"";
}

// `what` names the values in a refusal; it is only made when the values do not fit.
template <typename What>
std::optional<std::string> valuesRefusal(const What& what, const std::vector<XPCValueClass>& classes,
                                         const std::vector<PlistValue>& values) {
    if (values.size() != classes.size()) {
        return what() + " takes " + std::to_string(classes.size()) + " values, not " +
               std::to_string(values.size()) + ".";
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!xpcValueIsOfClass(values[i], classes[i])) {
            return what() + ": value " + std::to_string(i + 1) + " is not of class " +
                   std::string(xpcClassName(classes[i])) + ".";
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view xpcClassName(XPCValueClass valueClass) {
    switch (valueClass) {
        case XPCValueClass::object:
            return "";
        case XPCValueClass::data:
            return "NSData";
        case XPCValueClass::string:
            return "NSString";
        case XPCValueClass::number:
            return "NSNumber";
        case XPCValueClass::date:
            return "NSDate";
        case XPCValueClass::array:
            return "NSArray";
        case XPCValueClass::dictionary:
            return "NSDictionary";
    }
    return "";
}

bool xpcValueIsOfClass(const PlistValue& value, XPCValueClass valueClass) {
    using Kind = PlistValue::Kind;
    switch (valueClass) {
        case XPCValueClass::object:
            return true;
        case XPCValueClass::data:
            return value.kind() == Kind::bytes;
        case XPCValueClass::string:
            return value.kind() == Kind::text;
        case XPCValueClass::number:
            return value.kind() == Kind::integer || value.kind() == Kind::real ||
                   value.kind() == Kind::boolean;
        case XPCValueClass::date:
            return value.kind() == Kind::date;
        case XPCValueClass::array:
            return value.kind() == Kind::array;
        case XPCValueClass::dictionary:
            return value.kind() == Kind::dictionary;
    }
    return false;
}

std::string XPCMethod::typeEncoding() const {
    // Every argument (self, the selector, each object, the block) takes 8 bytes.
    std::vector<std::string> encodings;
    for (auto argument : arguments) encodings.push_back(objectEncoding(argument));
    if (reply) {
        std::string block = "@?<v@?";
        for (auto value : *reply) block += objectEncoding(value);
        encodings.push_back(block + ">");
    }
    // Appended piece by piece: g++ 12 at -O3 misreads `"v" + std::to_string(...)` as an overlapping copy.
    std::string text(1, 'v');
    text.append(std::to_string(16 + 8 * encodings.size())).append("@0:8");
    for (std::size_t i = 0; i < encodings.size(); ++i)
        text.append(encodings[i]).append(std::to_string(16 + 8 * i));
    return text;
}

XPCProtocol::XPCProtocol(std::string name, std::vector<XPCMethod> methods,
                         std::vector<XPCProtocolRef> refines)
    : name_(std::move(name)), methods_(std::move(methods)), refines_(std::move(refines)) {}

bool XPCProtocol::conformsTo(const XPCProtocol& other) const {
    if (name_ == other.name_) return true;
    for (const auto& refined : refines_) {
        if (refined->conformsTo(other)) return true;
    }
    return false;
}

XPCInterface::XPCInterface(XPCProtocolRef protocol) : protocol_(std::move(protocol)) {
    std::vector<const XPCProtocol*> pending{protocol_.get()};
    while (!pending.empty()) {
        const XPCProtocol* current = pending.back();
        pending.pop_back();
        for (const auto& method : current->methods()) {
            auto [place, added] = methods_.emplace(method.selector, method);
            if (!added && !(place->second == method)) {
                throw std::invalid_argument("XPC interface " + protocol_->name() + " declares " +
                                            method.selector + " twice with different types");
            }
        }
        for (const auto& refined : current->refines()) pending.push_back(refined.get());
    }
}

const XPCMethod* XPCInterface::method(std::string_view selector) const {
    const auto found = methods_.find(selector);
    return found == methods_.end() ? nullptr : &found->second;
}

std::optional<std::string> XPCInterface::refusal(std::string_view selector,
                                                 const std::vector<PlistValue>& arguments) const {
    const XPCMethod* found = method(selector);
    if (!found)
        return "The selector " + std::string(selector) + " is not part of the interface " +
               protocol_->name() + ".";
    return valuesRefusal([&] { return found->selector; }, found->arguments, arguments);
}

std::optional<std::string> XPCInterface::replyRefusal(const XPCMethod& method,
                                                      const std::vector<PlistValue>& values) {
    if (!method.reply) return "The selector " + method.selector + " takes no reply block.";
    return valuesRefusal([&] { return "The reply of " + method.selector; }, *method.reply, values);
}

}  // namespace platform
