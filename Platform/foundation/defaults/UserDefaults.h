// UserDefaults: a program's settings as the platform's user defaults offer them, really shared between
// processes. A store is a named domain: the standard defaults of a program use its bundle identifier (the
// executable's name when it has none), and a suite is any other name, such as an application group that
// two programs share. Each domain is one DefaultsFile in userDefaultsFolder(). Nothing is cached: every
// read goes to the file, so it sees the last write of any process, and every write is complete (and
// durable) when the call returns, so synchronize() has nothing left to do.
// Typed reads follow the platform: text reads give numbers as their decimal text, boolean and number
// reads convert texts and numbers, and a missing or unconvertible value gives the type's empty value.
// Writes never throw: a failure is reported through rt diagnostics and the call returns false. A value
// that would not read back as written (a number that is not finite, a text or key that is not UTF-8,
// nesting too deep) is refused the same way and the file is left alone.
// Threading: a plain value; any thread and any process may use the same domain at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/foundation/PropertyList.h"
#include "Platform/foundation/defaults/DefaultsFile.h"

namespace platform {

class UserDefaults {
  public:
    // The program's own defaults.
    static UserDefaults standard();
    // The defaults of suite `name`; absent for a name that cannot name a domain (empty, "NSGlobalDomain",
    // starting with ".", holding "/" or a control character, or longer than 200 bytes).
    static std::optional<UserDefaults> suite(std::string_view name);

    const std::string& domain() const { return domain_; }

    std::optional<PlistValue> object(const std::string& key) const;
    // Stores `value`; a null value removes the key. False (and reported) when the value has no stored form
    // (see above) or the file cannot be written.
    bool set(const std::string& key, PlistValue value) const;
    bool removeObject(const std::string& key) const { return set(key, PlistValue()); }

    // Text, or a number or boolean as its decimal text ("1"/"0" for booleans).
    std::optional<std::string> string(const std::string& key) const;
    std::optional<PlistValue::Bytes> data(const std::string& key) const;
    // True for a boolean true, a non-zero number, or a text "yes"/"true" (any case) or a non-zero integer.
    bool boolean(const std::string& key) const;
    // An integer, a number's integer part, a boolean as 1/0 or a text's leading integer; 0 when missing,
    // of another kind or outside the int64 range.
    std::int64_t integer(const std::string& key) const;
    double doubleValue(const std::string& key) const;
    std::optional<PlistValue::Array> array(const std::string& key) const;
    // The array when every element is a text.
    std::optional<std::vector<std::string>> stringArray(const std::string& key) const;
    std::optional<PlistValue::Dictionary> dictionary(const std::string& key) const;
    PlistValue::Dictionary dictionaryRepresentation() const;

    bool synchronize() const { return true; }

    bool operator==(const UserDefaults& other) const { return domain_ == other.domain_; }

  private:
    explicit UserDefaults(std::string domain);
    DefaultsFile file() const;

    std::string domain_;
};

}  // namespace platform
