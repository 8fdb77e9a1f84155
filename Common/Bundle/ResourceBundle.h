// The Common library's resource bundle "Common_Common.bundle", which every program that links the library
// carries beside its executable (or in its bundle's resources), and the lookup of the library's localised
// texts in it, keyed by the English text. The bundle is found once, on first use; a program without it
// stops with "unable to find bundle named Common_Common".
// Threading: any thread; the first use finds the bundle once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/foundation/bundle/Bundle.h"

inline constexpr char kCommonResourceBundleName[] = "Common_Common.bundle";

// The folders searched, in order: the main bundle's resources, the resources of the bundle that holds the
// library's code, and the main bundle's own folder.
std::vector<std::filesystem::path> commonResourceBundleCandidates(const platform::Bundle& main,
                                                                  const platform::Bundle& code);
// The first candidate folder that holds an openable "Common_Common.bundle".
std::optional<platform::Bundle> findCommonResourceBundle(
    const std::vector<std::filesystem::path>& candidates);

// The library's resource bundle; stops the program when there is none.
const platform::Bundle& commonResourceBundle();

// The library's text for `english` in the user's language; `english` itself when there is no translation.
std::string commonLocalizedString(const std::string& english);
