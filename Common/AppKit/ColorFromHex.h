// Colours from hexadecimal text such as "#FF8000", "ff8000" or "0xFF8000": the lowest six digits are red,
// green and blue; alpha is always 1. Text without hexadecimal digits gives black.
// Threading: pure function, any thread.
#pragma once

#include <string_view>

#include "Platform/appkit/Color.h"

platform::NSColor colorFromHex(std::string_view hex);
