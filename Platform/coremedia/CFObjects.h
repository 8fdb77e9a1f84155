// CFObjects: the reference-counted string and number objects through which C-style platform calls pass
// values (a property's text or number travels as one object reference). A create function hands the
// caller one reference, which the caller gives back with CFRelease; CFRetain takes another.
// Threading: reference counting is atomic; the objects are immutable, so any thread may read them.
// Lifetime: an object is freed when its last reference is released, on the releasing thread.
// CFLiveObjectCount() lets tests prove that a path releases every object it was handed.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CFObject {
  public:
    CFObject(const CFObject&) = delete;
    CFObject& operator=(const CFObject&) = delete;

  protected:
    CFObject();
    virtual ~CFObject();

  private:
    friend const CFObject* CFRetain(const CFObject*);
    friend void CFRelease(const CFObject*);
    mutable std::atomic<std::int64_t> references_{1};
};

class CFStringObject final : public CFObject {
  public:
    explicit CFStringObject(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

class CFNumberObject final : public CFObject {
  public:
    explicit CFNumberObject(double value) : real_(value), isReal_(true) {}
    explicit CFNumberObject(std::int64_t value) : integer_(value), isReal_(false) {}
    bool isReal() const { return isReal_; }
    double doubleValue() const { return isReal_ ? real_ : static_cast<double>(integer_); }
    std::int64_t integerValue() const { return isReal_ ? static_cast<std::int64_t>(real_) : integer_; }

  private:
    double real_ = 0;
    std::int64_t integer_ = 0;
    bool isReal_;
};

using CFTypeRef = const CFObject*;
using CFStringRef = const CFStringObject*;
using CFNumberRef = const CFNumberObject*;

CFTypeRef CFRetain(CFTypeRef object);
// Null is ignored.
void CFRelease(CFTypeRef object);

CFStringRef CFStringCreate(std::string_view text);
CFNumberRef CFNumberCreateDouble(double value);
CFNumberRef CFNumberCreateInteger(std::int64_t value);

// The object as a string or number, or null when it is of another kind (no reference is taken).
CFStringRef CFCastToString(CFTypeRef object);
CFNumberRef CFCastToNumber(CFTypeRef object);

// Objects made and not yet freed, in the whole process.
std::int64_t CFLiveObjectCount();
