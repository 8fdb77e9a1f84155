// XPC protocol descriptions and interfaces. A protocol names its methods, each by selector with the
// classes of its object arguments and, where it takes a reply block, the classes the block receives; a
// protocol may refine others and then carries their methods too. Both sides of a connection describe the
// same protocols: an interface made from a protocol checks every message against it, on the way out and on
// the way in, so a selector the interface lacks or an argument of the wrong class is refused with an error
// and never reaches the object. Values cross as property-list values (`PlistValue`); the classes map onto
// their kinds (NSData: bytes, NSString: text, NSNumber: integer, real or Boolean, NSDate, NSArray,
// NSDictionary; `object`: any value).
// Threading: descriptions and interfaces are immutable once made; share them freely.
// Lifetime: protocols are shared (XPCProtocolRef); an interface keeps its protocol and the refined ones.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/foundation/PropertyList.h"

namespace platform {

enum class XPCValueClass { object, data, string, number, date, array, dictionary };

// The class's name as type encodings spell it ("NSData"); empty for `object`.
std::string_view xpcClassName(XPCValueClass valueClass);
bool xpcValueIsOfClass(const PlistValue& value, XPCValueClass valueClass);

struct XPCMethod {
    std::string selector;
    std::vector<XPCValueClass> arguments;
    // The classes the reply block receives, in order; absent when the method takes no reply block.
    std::optional<std::vector<XPCValueClass>> reply;

    // The method's type encoding in the platform's form, for example "v24@0:8@?<v@?>16".
    std::string typeEncoding() const;
    bool operator==(const XPCMethod&) const = default;
};

class XPCProtocol;
using XPCProtocolRef = std::shared_ptr<const XPCProtocol>;

class XPCProtocol {
  public:
    XPCProtocol(std::string name, std::vector<XPCMethod> methods, std::vector<XPCProtocolRef> refines = {});

    const std::string& name() const { return name_; }
    // The methods this protocol declares itself, in declaration order.
    const std::vector<XPCMethod>& methods() const { return methods_; }
    const std::vector<XPCProtocolRef>& refines() const { return refines_; }

    // True for the protocol itself and every protocol it refines, directly or not (compared by name).
    bool conformsTo(const XPCProtocol& other) const;

  private:
    std::string name_;
    std::vector<XPCMethod> methods_;
    std::vector<XPCProtocolRef> refines_;
};

class XPCInterface {
  public:
    // Gathers the methods of `protocol` and of every protocol it refines. Throws std::invalid_argument when
    // two of them declare one selector with different types.
    explicit XPCInterface(XPCProtocolRef protocol);

    const XPCProtocol& protocol() const { return *protocol_; }
    const XPCProtocolRef& protocolRef() const { return protocol_; }
    // The method for `selector`, or null when the interface lacks it.
    const XPCMethod* method(std::string_view selector) const;

    // Why `selector` with `arguments` does not fit the interface, or absent when it does.
    std::optional<std::string> refusal(std::string_view selector,
                                       const std::vector<PlistValue>& arguments) const;
    // Why `values` do not fit the reply block of `method`, or absent when they do.
    static std::optional<std::string> replyRefusal(const XPCMethod& method,
                                                   const std::vector<PlistValue>& values);

  private:
    XPCProtocolRef protocol_;
    std::map<std::string, XPCMethod, std::less<>> methods_;
};

}  // namespace platform
