// State and Binding: the user-interface layer's value storage and two-way references to it. A State owns
// one value; its binding reads and writes that value; a Binding may also be made from a getter and a setter
// (the owner's storage) or from a constant. Views read and write through bindings only.
// Threading: main thread only, as the user-interface layer requires.
// Lifetime: a binding made from a State shares the State's storage, so it stays valid after the State
// (a view's storage outlives one pass over its body); a binding from getter and setter holds whatever those
// capture.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace swiftui {

template <typename T>
class Binding {
  public:
    Binding(std::function<T()> get, std::function<void(const T&)> set)
        : get_(std::move(get)), set_(std::move(set)) {}
    static Binding constant(T value) {
        return Binding([value] { return value; }, [](const T&) {});
    }

    T wrappedValue() const { return get_(); }
    void set(const T& value) const { set_(value); }

  private:
    std::function<T()> get_;
    std::function<void(const T&)> set_;
};

template <typename T>
class State {
  public:
    explicit State(T initial = T{}) : storage_(std::make_shared<T>(std::move(initial))) {}

    const T& wrappedValue() const { return *storage_; }
    void set(T value) { *storage_ = std::move(value); }
    Binding<T> projectedValue() const {
        auto storage = storage_;
        return Binding<T>([storage] { return *storage; }, [storage](const T& value) { *storage = value; });
    }

  private:
    std::shared_ptr<T> storage_;
};

}  // namespace swiftui
