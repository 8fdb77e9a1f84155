// Persisted<T>: a value kept in user defaults under a key, as the bytes of its JSON text (JsonCoding).
// Every read goes to the store (nothing is cached); stored data that does not decode reads as the default
// and is left in place. A write stores the encoded value and then publishes it; a value without a JSON form
// (a non-finite number) is dropped: nothing is stored or published; so is one the store fails to write. The
// default comes from the main bundle's information dictionary, from a value, or from a callback called once
// at construction. Threading: one thread at a time; the publisher delivers synchronously on the writing
// thread. Copies share one publisher but have their own fields.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "Common/Persisted/JsonCoding.h"
#include "Platform/foundation/bundle/Bundle.h"
#include "Platform/foundation/defaults/UserDefaults.h"
#include "Platform/foundation/publisher/CurrentValueSubject.h"

template <typename T>
class Persisted {
  public:
    // Where the default comes from.
    class Default {
      public:
        struct InfoPlist {
            std::string key;
            T fallbackValue;
        };
        struct Value {
            T value;
        };
        struct Closure {
            std::function<T()> make;
        };

        // The information-dictionary entry under `key` when it is of T's kind, `fallbackValue` otherwise.
        static Default infoPlist(std::string key, T fallbackValue) {
            return Default(InfoPlist{std::move(key), std::move(fallbackValue)});
        }
        static Default value(T value) { return Default(Value{std::move(value)}); }
        static Default closure(std::function<T()> make) { return Default(Closure{std::move(make)}); }

        // Resolves the default; `infoBundle` is the bundle whose information dictionary is read.
        T resolve(const platform::Bundle& infoBundle) const {
            if (const auto* info = std::get_if<InfoPlist>(&source_)) {
                if (auto entry = infoBundle.objectForInfoDictionaryKey(info->key)) {
                    if (auto typed = JsonCoding<T>::fromPlist(*entry)) return *typed;
                }
                return info->fallbackValue;
            }
            if (const auto* value = std::get_if<Value>(&source_)) return value->value;
            return std::get<Closure>(source_).make();
        }

      private:
        explicit Default(std::variant<InfoPlist, Value, Closure> source) : source_(std::move(source)) {}
        std::variant<InfoPlist, Value, Closure> source_;
    };

    Persisted(platform::UserDefaults toStorage, std::string key, const Default& defaultValue,
              const platform::Bundle& infoBundle = platform::Bundle::main())
        : defaultValue(defaultValue.resolve(infoBundle)),
          key(std::move(key)),
          storage(std::move(toStorage)),
          projectedValue_(wrappedValue()) {}

    T wrappedValue() const {
        if (const auto data = storage.data(key)) {
            if (auto decoded = JsonCoding<T>::decode(std::string(data->begin(), data->end())))
                return *decoded;
        }
        return defaultValue;
    }

    void setWrappedValue(const T& value) {
        const auto encoded = JsonCoding<T>::encode(value);
        if (!encoded) return;
        if (!storage.set(key, platform::PlistValue::Bytes(encoded->begin(), encoded->end()))) return;
        projectedValue_.send(value);
    }

    // Reads, lets `change` edit the value and writes the result back.
    template <typename F>
    void modify(F&& change) {
        T value = wrappedValue();
        std::forward<F>(change)(value);
        setWrappedValue(value);
    }

    platform::CurrentValueSubject<T> projectedValue() const { return projectedValue_; }

    T defaultValue;
    std::string key;
    const platform::UserDefaults storage;

  private:
    platform::CurrentValueSubject<T> projectedValue_;
};
