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

// The still pipeline: the earlier build runs no enhancement pass and sets neither the gamma at
// creation nor the white-balance selection ratio and minimum selected fraction.
inline constexpr bool kStillEnhancement = kBuild != 5052;
inline constexpr double kStillGamma = 0.65;
inline constexpr double kStillWhiteBalanceSelRatio = 0.8;
inline constexpr double kStillWhiteBalanceMinFraction = 0.00001;

// The earlier build's ToyCam_DSC_QVGAtoVGA leaves the picture as it is.
inline constexpr bool kEnlargeQvga = kBuild != 5052;
// The earlier build sends a live reader that ran out of working-set quota to its help page.
inline constexpr bool kQuotaHelpPage = kBuild == 5052;
// The earlier build's ToyCam_GetFWVersion reports the information block's last two bytes.
inline constexpr bool kFirmwareBytesFromBlock = kBuild == 5052;

}  // namespace zvqm
