// KeyboardLayout: the platform's text input sources as far as key names need them: the current keyboard
// layout and the text a key produces on it. A layout maps a Carbon virtual key code to the UTF-16 text of the
// key alone and with Shift; the US layout is current by default, and tests install others.
// translateKey() follows the platform's key translation: display action, modifier key state 2 (Shift) or 0,
// no dead keys, output into a caller's buffer of UTF-16 units.
// Threading: any thread; the current layout is swapped under a lock and handed out as a shared value.
// Lifetime: a layout handed out stays valid while the caller holds it, also after another one is installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/carbon/CarbonEvents.h"

namespace carbon {

inline constexpr std::uint16_t kUCKeyActionDisplay = 3;
inline constexpr std::uint32_t kUCKeyTranslateNoDeadKeysMask = 1;
inline constexpr std::uint32_t kShiftKeyState = shiftKey >> 8;  // the modifier key state of Shift
inline constexpr OSStatus kUCOutputBufferTooSmall = -25340;

// The key-layout data of one layout: per key code, the text unshifted and shifted.
struct KeyLayoutData {
    struct Key {
        std::u16string plain;
        std::u16string shifted;
    };
    std::map<std::uint16_t, Key> keys;
};

class InputSource {
  public:
    InputSource(std::string identifier, std::optional<KeyLayoutData> layoutData)
        : identifier_(std::move(identifier)), layoutData_(std::move(layoutData)) {}

    const std::string& identifier() const { return identifier_; }
    // The Unicode key-layout data; absent for a source without one (an input method).
    const KeyLayoutData* unicodeKeyLayoutData() const { return layoutData_ ? &*layoutData_ : nullptr; }

    // The US layout ("com.apple.keylayout.US").
    static std::shared_ptr<const InputSource> usLayout();

  private:
    std::string identifier_;
    std::optional<KeyLayoutData> layoutData_;
};

// The current keyboard layout; absent while none is installed.
std::shared_ptr<const InputSource> copyCurrentKeyboardLayoutInputSource();
// Installs `source` as the current layout (null: none); returns the previous one.
std::shared_ptr<const InputSource> setCurrentKeyboardLayoutInputSource(
    std::shared_ptr<const InputSource> source);

// The keyboard type of the built-in keyboard.
std::uint32_t keyboardType();

// The text of `keyCode` with `modifierKeyState` on `layout`; a key the layout does not hold gives no text.
// paramErr for another action; kUCOutputBufferTooSmall when the text does not fit in `maxLength` units.
OSStatus translateKey(const KeyLayoutData& layout, std::uint16_t keyCode, std::uint16_t keyAction,
                      std::uint32_t modifierKeyState, std::uint32_t keyboardType, std::uint32_t options,
                      std::uint32_t* deadKeyState, std::size_t maxLength, std::size_t* actualLength,
                      char16_t* output);

}  // namespace carbon
