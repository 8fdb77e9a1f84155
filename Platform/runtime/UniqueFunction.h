// UniqueFunction: a move-only, type-erased callable, used for jobs posted to executors and for
// callbacks that own what they capture (coroutine handles, promises). Small callables (up to four
// pointers) are stored inline, so posting a typical job allocates nothing for it.
// Threading: a value type; an instance is used by one thread at a time.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace rt {

template <typename Signature>
class UniqueFunction;

template <typename R, typename... Args>
class UniqueFunction<R(Args...)> {
  public:
    UniqueFunction() = default;
    UniqueFunction(std::nullptr_t) {}

    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction> &&
                                                      std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
    UniqueFunction(F&& f) {
        using Fn = std::decay_t<F>;
        if constexpr (kFitsInline<Fn>) {
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
            vtable_ = &kInlineTable<Fn>;
        } else {
            *reinterpret_cast<Fn**>(storage_) = new Fn(std::forward<F>(f));
            vtable_ = &kHeapTable<Fn>;
        }
    }

    UniqueFunction(UniqueFunction&& other) noexcept { takeFrom(other); }
    UniqueFunction& operator=(UniqueFunction&& other) noexcept {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    UniqueFunction& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    ~UniqueFunction() { reset(); }

    explicit operator bool() const { return vtable_ != nullptr; }

    R operator()(Args... args) { return vtable_->call(storage_, std::forward<Args>(args)...); }

  private:
    static constexpr std::size_t kInlineSize = 4 * sizeof(void*);

    template <typename Fn>
    static constexpr bool kFitsInline =
        sizeof(Fn) <= kInlineSize &&
        alignof(Fn) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<Fn>;

    struct VTable {
        R (*call)(void* storage, Args&&... args);
        void (*move)(void* to, void* from) noexcept;  // leaves `from` destroyed
        void (*destroy)(void* storage) noexcept;
    };

    template <typename Fn>
    static constexpr VTable kInlineTable = {
        [](void* s, Args&&... args) -> R { return (*static_cast<Fn*>(s))(std::forward<Args>(args)...); },
        [](void* to, void* from) noexcept {
            ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
            static_cast<Fn*>(from)->~Fn();
        },
        [](void* s) noexcept { static_cast<Fn*>(s)->~Fn(); },
    };

    template <typename Fn>
    static constexpr VTable kHeapTable = {
        [](void* s, Args&&... args) -> R { return (**static_cast<Fn**>(s))(std::forward<Args>(args)...); },
        [](void* to, void* from) noexcept { *static_cast<Fn**>(to) = *static_cast<Fn**>(from); },
        [](void* s) noexcept { delete *static_cast<Fn**>(s); },
    };

    void takeFrom(UniqueFunction& other) noexcept {
        if (!other.vtable_) return;
        other.vtable_->move(storage_, other.storage_);
        vtable_ = std::exchange(other.vtable_, nullptr);
    }

    void reset() noexcept {
        if (vtable_) std::exchange(vtable_, nullptr)->destroy(storage_);
    }

    alignas(std::max_align_t) unsigned char storage_[kInlineSize];
    const VTable* vtable_ = nullptr;
};

using Job = UniqueFunction<void()>;

}  // namespace rt
