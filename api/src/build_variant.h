// What differs between the builds of the library made from these sources (ZVQM_BUILD = 5053 or 5052).
#pragma once

#include "user/module_types.h"

#ifndef ZVQM_BUILD
#error "ZVQM_BUILD names the library build (5053 or 5052)"
#endif

namespace zvqm {

inline constexpr int kBuild = ZVQM_BUILD;

// Message numbers: the earlier build numbers the same texts 1 to 5.
inline constexpr UINT kMessageBase = kBuild == 5052 ? 0 : 20000;
inline constexpr UINT kMsgIoError = kMessageBase + 1;
inline constexpr UINT kMsgOpenFailed = kMessageBase + 2;
inline constexpr UINT kMsgNoSuchPicture = kMessageBase + 3;
inline constexpr UINT kMsgClipTooLarge = kMessageBase + 4;
inline constexpr UINT kMsgInsufficientResources = kBuild == 5052 ? 5 : 20015;

}  // namespace zvqm
