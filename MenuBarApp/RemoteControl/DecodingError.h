// DecodingError: why data from the main application could not be decoded into a value: the data is not
// what the type needs (dataCorrupted: not JSON, too large, too deeply nested, a raw value that names no
// case), a required key is missing (keyNotFound), a value has the wrong JSON type (typeMismatch), or a
// required value is null (valueNotFound). The message names the coding path ("webApps[2]") and the reason.
// Threading: an immutable value.
#pragma once

#include <string>

#include "Common/Error/BaseError.h"

class DecodingError : public BaseError {
  public:
    enum class Case { typeMismatch = 0, valueNotFound = 1, keyNotFound = 2, dataCorrupted = 3 };

    DecodingError(Case errorCase, std::string codingPath, std::string debugDescription)
        : case_(errorCase),
          codingPath_(std::move(codingPath)),
          debugDescription_(std::move(debugDescription)) {}

    Case errorCase() const { return case_; }
    // The place of the failure, empty for the top level ("screenRecorderState", "webApps[1]").
    const std::string& codingPath() const { return codingPath_; }
    const std::string& debugDescription() const { return debugDescription_; }

    std::string errorDomain() const override { return "DecodingError"; }
    std::int64_t errorCode() const override { return static_cast<std::int64_t>(case_); }
    std::string errorMessage() const override {
        return codingPath_.empty() ? debugDescription_ : codingPath_ + ": " + debugDescription_;
    }

  private:
    Case case_;
    std::string codingPath_;
    std::string debugDescription_;
};
