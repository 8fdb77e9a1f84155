// Bundle helpers for programs that ship helpers and updates: finding a login-item helper inside a program
// bundle by its identifier, and comparing bundle versions ("CFBundleVersion") by the numeric text order
// in which runs of digits compare by value (1.10 after 1.9). An unreadable version counts as older and as
// newer at once.
// Threading: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/foundation/bundle/Bundle.h"

// The helper bundle in Contents/Library/LoginItems whose identifier is exactly `withIdentifier`, absent
// when none is. Throws PlatformError when the folder cannot be listed (Cocoa code 260 when it is missing).
std::optional<platform::Bundle> loginItemBundle(const platform::Bundle& bundle,
                                                const std::string& withIdentifier);

bool isOlder(const platform::Bundle& bundle, const platform::Bundle& than);
bool isOlder(const platform::Bundle& bundle, const std::string& than);
bool isNewer(const platform::Bundle& bundle, const std::string& than);

// Negative, zero or positive as `a` orders before, with or after `b` under the numeric text order.
int compareNumerically(std::string_view a, std::string_view b);
