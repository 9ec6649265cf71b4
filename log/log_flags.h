// The category of a logged message (LogFlags), as the server log stores it and MessageLogged
// carries it. StdoutAvailable goes beside a category on a job's outcome message.
#pragma once

#include <cstdint>

namespace orvex {

inline constexpr int32_t kLogError = 0x1;
inline constexpr int32_t kLogWarning = 0x2;
inline constexpr int32_t kLogInfo = 0x4;
inline constexpr int32_t kLogStatus = 0x8;
inline constexpr int32_t kLogStdoutAvailable = 0x20;

}  // namespace orvex
