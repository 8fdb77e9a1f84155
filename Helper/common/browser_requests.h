// The requests with answers between the page layer and the browser process, declared once in
// BrowserRequests.def. Each request is a type in browser_requests (its message name and argument types);
// MakeRequest builds its message from exactly those arguments, each at its index. Each answer is a type too
// (the request it answers, its message name, its leading argument types); ReadAnswer reads those leniently
// from a received list. The renderer dispatch makes one slot per answer row from the same rows, each naming
// its handler: a missing handler, or one taking other arguments, does not compile.
// Threading: pure functions over message values; the messages themselves belong to the renderer main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Platform/cef/CefProcessMessage.h"
#include "Platform/cef/CefValues.h"

namespace quolt::browser_requests {

#define BROWSER_REQUEST_UNPAREN(...) __VA_ARGS__

#define BROWSER_REQUEST(request, message, arguments)                 \
  struct request {                                                   \
    static constexpr const char* kMessage = message;                 \
    using Arguments = std::tuple<BROWSER_REQUEST_UNPAREN arguments>; \
  };
#define BROWSER_ANSWER(request, handler, message, arguments)
#include "Helper/common/BrowserRequests.def"

#define BROWSER_REQUEST(request, message, arguments)
#define BROWSER_ANSWER(request, handler, message, arguments)         \
  struct handler {                                                   \
    using Request = request;                                         \
    static constexpr const char* kMessage = message;                 \
    using Arguments = std::tuple<BROWSER_REQUEST_UNPAREN arguments>; \
  };
#include "Helper/common/BrowserRequests.def"
#undef BROWSER_REQUEST_UNPAREN

namespace detail {

inline void Put(CefListValue& list, std::size_t index, bool value) {
  list.SetBool(index, value);
}
inline void Put(CefListValue& list, std::size_t index, std::int32_t value) {
  list.SetInt(index, value);
}
inline void Put(CefListValue& list, std::size_t index, const std::string& value) {
  list.SetString(index, value);
}
inline void Put(CefListValue& list, std::size_t index, const CefRefPtr<CefDictionaryValue>& value) {
  list.SetDictionary(index, value);
}

inline void Take(const CefListValue& list, std::size_t index, bool& value) {
  value = list.GetType(index) == VTYPE_BOOL && list.GetBool(index);
}
inline void Take(const CefListValue& list, std::size_t index, std::int32_t& value) {
  value = list.GetType(index) == VTYPE_INT ? list.GetInt(index) : 0;
}
inline void Take(const CefListValue& list, std::size_t index, std::string& value) {
  value = list.GetType(index) == VTYPE_STRING ? list.GetString(index).ToString() : std::string();
}

}  // namespace detail

// The request's message with `arguments` at indices 0, 1, ...: exactly the row's argument types.
template <class Request, class... Given>
requires std::is_same_v<typename Request::Arguments, std::tuple<Given...>> CefRefPtr<CefProcessMessage> MakeRequest(
    const Given&... arguments) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(Request::kMessage);
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  std::size_t index = 0;
  (detail::Put(*list, index++, arguments), ...);
  return message;
}

// The answer's leading arguments read from `list`; a missing one or one of another kind reads as false, 0
// or empty text.
template <class Answer>
typename Answer::Arguments ReadAnswer(const CefListValue& list) {
  typename Answer::Arguments values;
  std::apply(
      [&list](auto&... value) {
        std::size_t index = 0;
        (detail::Take(list, index++, value), ...);
      },
      values);
  return values;
}

}  // namespace quolt::browser_requests
