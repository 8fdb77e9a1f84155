// A compile check of XPCHandler: a struct of handler slots made with designated initialisers compiles only
// with every slot given, each with a handler of its method's signature. Compiled whole, then with
// LEAVE_OUT_A_SLOT or WRONG_SIGNATURE, which must not compile.
#include <string>

#include "Common/XPC/XPCTypedMethod.h"

namespace {

inline constexpr char kNameSelector[] = "name:";
inline constexpr char kAskSelector[] = "askWithReply:";
using Name = XPCTypedMethod<kNameSelector, XPCTypes<std::string>>;
using Ask = XPCTypedMethod<kAskSelector, XPCTypes<>, XPCTypes<bool>>;

struct Handlers {
    XPCHandler<Name> name;
    XPCHandler<Ask> ask;
};

[[maybe_unused]] Handlers handlers() {
    return {
        .name = [](std::string) {},
#if defined(WRONG_SIGNATURE)
        .ask = [](std::string) {},
#elif !defined(LEAVE_OUT_A_SLOT)
        .ask = [](Ask::Reply reply) { reply(true); },
#endif
    };
}

}  // namespace
