// Status results shared by every protocol operation.
//
// Operations that talk to a peer return a signed status:
//   1 or more  success or a positive reply (some operations return a count or code)
//   0          a neutral reply, or nothing to do
//   -1         a negative reply, or a time-out
//   -errno     a transport failure (for example -ECONNRESET, -ECONNREFUSED)
// Drivers return the cycle's exit code instead.
#pragma once

namespace vandra::status {

inline constexpr int kOk = 1;         // success / positive reply
inline constexpr int kNeutral = 0;    // neutral reply or nothing happened
inline constexpr int kNegative = -1;  // negative reply or time-out

}  // namespace vandra::status
