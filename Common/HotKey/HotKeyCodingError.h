// HotKeyCodingError: why stored hot-key data could not be read: a required key is missing, a value has the
// wrong type or lies outside its range, the data is not JSON, or it exceeds the limits on size, nesting or
// count that keep the work on outside data bounded. The message names the place ("[2].hotKey.keyCode").
// Threading: an immutable value.
#pragma once

#include <string>

#include "Common/Error/BaseError.h"

class HotKeyCodingError : public BaseError {
  public:
    enum class Case {
        dataCorrupted = 0,
        keyNotFound = 1,
        typeMismatch = 2,
        valueOutOfRange = 3,
        limitExceeded = 4
    };

    HotKeyCodingError(Case errorCase, std::string detail) : case_(errorCase), detail_(std::move(detail)) {}

    Case errorCase() const { return case_; }
    std::string errorDomain() const override { return "HotKeyCodingError"; }
    std::int64_t errorCode() const override { return static_cast<std::int64_t>(case_); }
    std::string errorMessage() const override { return detail_; }

    // Prefixes the place where the failure happened: "[2]" or "hotKey".
    HotKeyCodingError within(const std::string& place) const {
        return HotKeyCodingError(case_, place + (detail_.starts_with("[") ? "" : ".") + detail_);
    }

  private:
    Case case_;
    std::string detail_;
};
