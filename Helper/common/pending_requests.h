// PendingRequests: the requests a page sent to the browser process and whose answer it waits for,
// each kept under the key that travels with the request and comes back with the answer. A page
// function that needs an answer keeps one table: Send keeps the request and sends its message (a
// message that does not leave forgets the request at once and answers false, so the caller fails it
// in the page: nothing will ever answer it); Take hands the request out when its answer arrives;
// ForgetContext drops the requests of a released context. `Request` is any copyable record with a
// `CefRefPtr<CefV8Context> context` member: the context that asked.
// Threading: renderer main thread only (page calls, browser messages, context release); sending
// needs a current script context (SendProcessMessageToCurrentV8ContextBrowser).
// Lifetime: owned by value by its page function's handler. Requests hold page values and go when
// taken, forgotten or with the table; a request that goes without an answer is never settled
// unless the caller settles it.
#pragma once

#include <concepts>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "Helper/common/v8_utility.h"

namespace quolt {

template <class Key, class Request>
class PendingRequests {
 public:
  using Entries = std::map<Key, Request>;

  // Keeps `request` under `key` (replacing one kept there) and sends `message` to the browser
  // process through the current context's frame. False when the message did not leave: the request
  // is then forgotten.
  [[nodiscard]] bool Send(const Key& key, Request request, CefRefPtr<CefProcessMessage> message) {
    entries_.insert_or_assign(key, std::move(request));
    if (SendProcessMessageToCurrentV8ContextBrowser(std::move(message)))
      return true;
    entries_.erase(key);
    return false;
  }

  // The request kept under `key`, taken out of the table; none when there is no such request.
  std::optional<Request> Take(const Key& key) {
    const auto entry = entries_.find(key);
    if (entry == entries_.end())
      return std::nullopt;
    std::optional<Request> request = std::move(entry->second);
    entries_.erase(entry);
    return request;
  }

  // A copy of the request kept under `key`, left in the table; none when there is no such request.
  std::optional<Request> Find(const Key& key) const {
    const auto entry = entries_.find(key);
    return entry == entries_.end() ? std::nullopt : std::optional<Request>(entry->second);
  }
  bool Contains(const Key& key) const { return entries_.contains(key); }
  void Erase(const Key& key) { entries_.erase(key); }

  // Forgets the requests asked in `context` and, when `alsoDead`, those whose context is absent or
  // no longer valid. Then hands each forgotten one, in key order, to `forgotten` (key, request).
  // Without a context nothing is forgotten.
  template <class Forgotten>
  void ForgetContext(const CefRefPtr<CefV8Context>& context, bool alsoDead, Forgotten&& forgotten) {
    if (!context)
      return;
    std::vector<std::pair<Key, Request>> gone;
    for (auto entry = entries_.begin(); entry != entries_.end();) {
      const CefRefPtr<CefV8Context>& asked = entry->second.context;
      const bool dead = !asked || !asked->IsValid();
      if ((asked && asked->IsSame(context)) || (alsoDead && dead)) {
        gone.emplace_back(entry->first, std::move(entry->second));
        entry = entries_.erase(entry);
      } else {
        ++entry;
      }
    }
    for (auto& [key, request] : gone)
      forgotten(key, request);
  }
  void ForgetContext(const CefRefPtr<CefV8Context>& context, bool alsoDead = false) {
    ForgetContext(context, alsoDead, [](const Key&, const Request&) {});
  }

  // For numbered requests: the number after `last`, wrapping from the largest value back to 1 and
  // skipping numbers still pending; `last` becomes it. At most as many numbers are skipped as
  // requests are pending, so this ends.
  Key TakeNumber(Key& last) const requires std::integral<Key> {
    do {
      last = last == std::numeric_limits<Key>::max() ? Key{1} : static_cast<Key>(last + 1);
    } while (entries_.contains(last));
    return last;
  }

  const Entries& entries() const { return entries_; }

 private:
  Entries entries_;
};

}  // namespace quolt
