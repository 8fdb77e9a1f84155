// MediaTypes: the plain values shared by the media stand-ins (CoreFoundation-style objects, CoreMedia,
// CoreVideo and CoreMediaIO): statuses, four-character codes, video dimensions and media time.
// Threading: plain values.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

using OSStatus = std::int32_t;
using FourCharCode = std::uint32_t;
using OSType = FourCharCode;
using CVReturn = std::int32_t;

// 'abcd' as a number, the first character most significant.
constexpr FourCharCode fourCC(const char (&code)[5]) {
    return (FourCharCode(static_cast<unsigned char>(code[0])) << 24) |
           (FourCharCode(static_cast<unsigned char>(code[1])) << 16) |
           (FourCharCode(static_cast<unsigned char>(code[2])) << 8) |
           FourCharCode(static_cast<unsigned char>(code[3]));
}

// The code's four characters, the most significant first ("stop"), whatever they are.
std::string fourCCText(FourCharCode code);
// A status as a person reads it: its four characters in quotes when each is printable ASCII ("'stop'"),
// else its number ("-1").
std::string statusText(OSStatus status);

struct CMVideoDimensions {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const CMVideoDimensions&) const = default;
};

// Pixel formats the stand-ins know.
inline constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = fourCC("420v");
inline constexpr OSType kCVPixelFormatType_32BGRA = fourCC("BGRA");

// CoreVideo statuses.
inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnAllocationFailed = -6662;
inline constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
inline constexpr CVReturn kCVReturnInvalidSize = -6681;

// CoreMedia statuses.
inline constexpr OSStatus kCMFormatDescriptionError_InvalidParameter = -12710;
inline constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;
inline constexpr OSStatus kCMSampleBufferError_InvalidMediaFormat = -12743;
inline constexpr OSStatus kCMSimpleQueueError_RequiredParameterMissing = -12770;
inline constexpr OSStatus kCMSimpleQueueError_ParameterOutOfRange = -12771;
inline constexpr OSStatus kCMSimpleQueueError_QueueIsFull = -12773;

// A media time: value / timescale seconds. A time without the valid flag is invalid.
struct CMTime {
    enum Flags : std::uint32_t { kValid = 1 };
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;

    bool isValid() const { return (flags & kValid) != 0; }
    bool operator==(const CMTime&) const = default;
};

inline constexpr CMTime kCMTimeInvalid{};
inline constexpr CMTime kCMTimeZero{0, 1, CMTime::kValid, 0};

constexpr CMTime CMTimeMake(std::int64_t value, std::int32_t timescale) {
    return CMTime{value, timescale, CMTime::kValid, 0};
}
// Seconds as a double; 0 for an invalid time or a time scale of 0.
double CMTimeGetSeconds(const CMTime& time);

struct CMSampleTimingInfo {
    CMTime duration = kCMTimeInvalid;
    CMTime presentationTimeStamp = kCMTimeInvalid;
    CMTime decodeTimeStamp = kCMTimeInvalid;
    bool operator==(const CMSampleTimingInfo&) const = default;
};
