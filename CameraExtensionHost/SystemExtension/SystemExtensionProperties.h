// Readings of the system-extension service's answers: readable texts for its errors when it gives none,
// the activation state of one installed copy, which of several installed copies matters, a version text,
// and whether the copy of the extension carried inside the running application is newer than an
// installed one.
// Threading: pure functions, except that isOlderThanSystemExtensionBundle reads the application's bundle
// from disk and may log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/foundation/bundle/Bundle.h"
#include "Platform/sysext/SystemExtensions.h"

namespace sysext = platform::sysext;

enum class SystemExtensionActivationState { enabled, disabled, awaitingUserApproval, uninstalling };

// The error unchanged when it carries any user information; otherwise the same code with a localized
// description and, for some codes, a recovery suggestion.
platform::PlatformError withRepairedUserInfo(const platform::PlatformError& error);

SystemExtensionActivationState activationState(const sysext::ExtensionProperties& properties);

// "<identifier> v<short version> (<bundle version>)".
std::string versionDescription(const sysext::ExtensionProperties& properties);

// The first enabled copy, else the first awaiting approval, else the first disabled, else the first
// uninstalling; absent only for an empty list.
std::optional<sysext::ExtensionProperties> mostRelevant(const std::vector<sysext::ExtensionProperties>& list);

// "<bundle>/Contents/Library/SystemExtensions".
platform::Url systemExtensionsUrl(const platform::Bundle& bundle);

// Whether the copy "<identifier>.systemextension" inside `application` (by default the running one) has
// a later bundle version than `installed`. Yes, with a log line saying why, when that copy cannot be
// read, or when `identifier` cannot name one file.
bool isOlderThanSystemExtensionBundle(const sysext::ExtensionProperties& installed,
                                      const std::string& identifier,
                                      const platform::Bundle& application = platform::Bundle::main());
