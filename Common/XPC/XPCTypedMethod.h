// XPCTypedMethod: one XPC method declared once, as a type: its selector, the types of its arguments and,
// for a method with a reply block, the types the reply carries (XPCTypes<...>; XPCNoReply for a one-way
// message). From it come the method's entry in its interface's description, the sender's typed call and the
// receiver's typed handler, so the three always agree. The types are those XPC carries (XPCSecureCoding).
//   using Version = XPCTypedMethod<kVersionSelector, XPCTypes<>, XPCTypes<std::string>>;
//   Version::description()                                 the interface's entry for the method
//   Version::send(proxy, [](std::string version) {...})    the sender's call
//   Version::implement(object, [](Version::Reply reply) {...})   the receiver's handler
// XPCHandler<Method> is a handler slot that must be filled: a struct of slots made with designated
// initialisers does not compile when one is left out. Method::Signature is the handler's function type, so
// an interface can declare one virtual method per method of a list (`virtual Method::Signature name = 0;`)
// and a class that misses one stays abstract.
// The interfaces check every value's class before a handler or a reply runs; a value missing or not of its
// declared type anyway reads as the type's empty value.
// Threading: plain functions; a send goes out on the calling thread, handlers and replies run on the
// connection's queue.
// Lifetime: a handler lives in the exported object; a reply holds the peer's reply block, and dropping every
// copy of it uncalled answers the sender with an error.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "Common/XPC/XPCTransportable.h"
#include "Platform/xpc/XPCConnection.h"
#include "Platform/xpc/XPCObject.h"
#include "Platform/xpc/XPCProtocol.h"

template <XPCSecureCoding... T>
struct XPCTypes {};

struct XPCNoReply {};

namespace xpc_typed {

template <XPCSecureCoding T>
T valueAt(const std::vector<platform::PlistValue>& values, std::size_t index) {
    if (index >= values.size()) return T{};
    const T* value = XPCSecureCodingTraits<T>::decode(values[index]);
    return value ? *value : T{};
}

template <XPCSecureCoding... T, std::size_t... Index>
std::tuple<T...> valuesAt(const std::vector<platform::PlistValue>& values, std::index_sequence<Index...>) {
    return std::tuple<T...>(valueAt<T>(values, Index)...);
}

// The values read as T..., in order.
template <XPCSecureCoding... T>
std::tuple<T...> values(const std::vector<platform::PlistValue>& values) {
    return valuesAt<T...>(values, std::index_sequence_for<T...>{});
}

template <XPCSecureCoding... T>
std::vector<platform::PlistValue> encoded(const T&... values) {
    return {XPCSecureCodingTraits<T>::encode(values)...};
}

}  // namespace xpc_typed

template <const char* Selector, typename Arguments, typename Reply = XPCNoReply>
struct XPCTypedMethod;

// A one-way message.
template <const char* Selector, XPCSecureCoding... Argument>
struct XPCTypedMethod<Selector, XPCTypes<Argument...>, XPCNoReply> {
    using Signature = void(Argument...);
    using Handler = std::function<Signature>;

    static platform::XPCMethod description() {
        return {Selector, {XPCSecureCodingTraits<Argument>::valueClass...}, std::nullopt};
    }
    static void send(const platform::XPCProxy& proxy, const Argument&... arguments) {
        proxy.send(Selector, xpc_typed::encoded(arguments...));
    }
    static void implement(platform::XPCExportedObject& object, Handler handler) {
        object.implement(Selector, [handler = std::move(handler)](std::vector<platform::PlistValue> arguments,
                                                                  platform::XPCReplyBlock) {
            std::apply(handler, xpc_typed::values<Argument...>(arguments));
        });
    }
};

// A message with a reply block carrying Result...
template <const char* Selector, XPCSecureCoding... Argument, XPCSecureCoding... Result>
struct XPCTypedMethod<Selector, XPCTypes<Argument...>, XPCTypes<Result...>> {
    // Called once to answer; later calls are ignored.
    using Reply = std::function<void(Result...)>;
    using Signature = void(Argument..., Reply);
    using Handler = std::function<Signature>;

    static platform::XPCMethod description() {
        return {Selector,
                {XPCSecureCodingTraits<Argument>::valueClass...},
                std::vector<platform::XPCValueClass>{XPCSecureCodingTraits<Result>::valueClass...}};
    }
    // `reply` runs once on the connection's queue, unless the proxy's error handler runs instead.
    static void send(const platform::XPCProxy& proxy, const Argument&... arguments, Reply reply) {
        proxy.send(Selector, xpc_typed::encoded(arguments...),
                   [reply = std::move(reply)](std::vector<platform::PlistValue> values) {
                       std::apply(reply, xpc_typed::values<Result...>(values));
                   });
    }
    static void implement(platform::XPCExportedObject& object, Handler handler) {
        object.implement(Selector, [handler = std::move(handler)](std::vector<platform::PlistValue> arguments,
                                                                  platform::XPCReplyBlock block) {
            Reply reply = [block = std::move(block)](Result... values) {
                block(xpc_typed::encoded(values...));
            };
            std::apply(handler, std::tuple_cat(xpc_typed::values<Argument...>(arguments),
                                               std::tuple<Reply>(std::move(reply))));
        });
    }
};

// A handler slot for Method that has no default: it is made only from a callable.
template <typename Method>
struct XPCHandler {
    template <typename Callable>
    requires std::constructible_from<typename Method::Handler, Callable> XPCHandler(Callable callable)
        : function(std::move(callable)) {}

    typename Method::Handler function;
};
