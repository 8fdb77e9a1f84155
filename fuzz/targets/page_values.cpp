// Page values crossing to the browser: the input is a small program that builds a page value (numbers,
// texts, dates, array buffers, objects and arrays, shared and cyclic references), which is then converted.
// What converts must convert back to a page value, and after one such round (dates and page numbers become
// browser numbers) the value is stable: converting it there and back gives it again.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Helper/common/cef_v8_conversion.h"
#include "Platform/cef/CefV8Embedder.h"
#include "Platform/cef/testing/TestRenderer.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Page {
    cef_testing::TestRenderer renderer;
    CefRefPtr<cef_testing::TestBrowser> browser = renderer.CreateBrowser();
    CefRefPtr<CefV8Context> context = browser->mainFrame()->GetV8Context();
};

class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    template <typename T>
    T scalar() {
        T value{};
        const std::size_t count = std::min(sizeof(T), size_ - std::min(at_, size_));
        std::memcpy(&value, data_ + at_, count);
        at_ += count;
        return value;
    }
    // A number of the input; NaN is noted, as converted values holding one never compare equal.
    double number() {
        const double value = scalar<double>();
        sawNaN = sawNaN || value != value;
        return value;
    }
    bool sawNaN = false;
    std::string text(std::size_t length) {
        length = std::min(length, size_ - std::min(at_, size_));
        std::string result(reinterpret_cast<const char*>(data_ + at_), length);
        at_ += length;
        return result;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

constexpr std::size_t kMaxStack = 64;

CefRefPtr<CefV8Value> build(Reader& in) {
    std::vector<CefRefPtr<CefV8Value>> stack;       // values being built
    std::vector<CefRefPtr<CefV8Value>> containers;  // every object and array made, for shared references
    auto push = [&](CefRefPtr<CefV8Value> value) {
        if (value && stack.size() < kMaxStack) stack.push_back(std::move(value));
    };
    while (!in.done()) {
        switch (in.byte() % 12) {
            case 0:
                push(CefV8Value::CreateUndefined());
                break;
            case 1:
                push(CefV8Value::CreateNull());
                break;
            case 2:
                push(CefV8Value::CreateBool(in.byte() & 1));
                break;
            case 3:
                push(CefV8Value::CreateInt(in.scalar<std::int32_t>()));
                break;
            case 4:
                push(CefV8Value::CreateDouble(in.number()));
                break;
            case 5:
                push(CefV8Value::CreateString(in.text(in.byte())));
                break;
            case 6: {
                auto object = CefV8Value::CreateObject(nullptr, nullptr);
                containers.push_back(object);
                push(object);
                break;
            }
            case 7: {
                auto array = CefV8Value::CreateArray(in.byte() % 8);
                containers.push_back(array);
                push(array);
                break;
            }
            case 8: {  // stores the top value into the container below it, under a key or an index
                if (stack.size() < 2) break;
                auto value = stack.back();
                stack.pop_back();
                auto& container = stack.back();
                const std::uint8_t key = in.byte();
                if (container->IsArray()) {
                    container->SetValue(key % 16, value);
                } else if (container->IsObject()) {
                    container->SetValue("k" + std::to_string(key % 16), value, V8_PROPERTY_ATTRIBUTE_NONE);
                }
                break;
            }
            case 9:  // an earlier container again: shared references and cycles
                if (!containers.empty()) push(containers[in.byte() % containers.size()]);
                break;
            case 10: {
                const std::string bytes = in.text(in.byte());
                push(CefV8Value::CreateArrayBufferWithCopy(bytes.data(), bytes.size()));
                break;
            }
            case 11: {  // a date within the range a page's dates have
                const double ms = in.number();
                push(CefV8Value::CreateDate(CefBaseTime::FromJsTime(std::fabs(ms) <= 8.64e15 ? ms : 0)));
                break;
            }
        }
    }
    return stack.empty() ? CefV8Value::CreateUndefined() : stack.front();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Page page;
    page.context->Enter();
    Reader in(data, size);
    const auto value = build(in);
    const auto converted = quolt::ToCefValue(value);
    if (converted && converted->GetType() != VTYPE_NULL && !in.sawNaN) {
        const auto once = quolt::ToCefValue(quolt::ToCEFV8Value(converted));
        fuzzing::check(once != nullptr, "a converted value converts back");
        const auto twice = quolt::ToCefValue(quolt::ToCEFV8Value(once));
        fuzzing::check(twice && twice->IsEqual(once), "a value is stable after one round");
    }
    (void)quolt::ToIntCefValue(value);
    page.context->Exit();
    // What the input made is garbage now: collecting it here keeps the engine's memory flat from one input
    // to the next, so the leak check after an input finds nothing of the engine's still to free.
    cef_embedder::CollectGarbage();
    return 0;
}
