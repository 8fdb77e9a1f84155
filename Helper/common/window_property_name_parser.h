// WindowPropertyNameParser: builds the window-function names of a window property (getter "get…",
// setter "set…", callback setter "set…ChangedCallback") and tells, for a called name, which kind it
// is and which property it addresses. Byte-wise on UTF-8 text.
// Threading: stateless, any thread.
#pragma once

#include <string>

namespace quolt {

class WindowPropertyNameParser {
 public:
  static std::string GenerateGetterName(const std::string& property);
  static std::string GenerateSetterName(const std::string& property);
  static std::string GenerateCallbackSetterName(const std::string& property);

  static bool IsGetterFunction(const std::string& name);
  static bool IsSetterFunction(const std::string& name);
  static bool IsCallbackSetterFunction(const std::string& name);

  static std::string ExtractPropertyNameFromGetter(const std::string& name);
  // Serves setters and callback setters alike.
  static std::string ExtractPropertyNameFromSetter(const std::string& name);
};

}  // namespace quolt
