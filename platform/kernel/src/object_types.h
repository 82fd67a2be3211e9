// Internal: type codes in DISPATCHER_HEADER::Type.
#pragma once

#include "kernel/types.h"

namespace kernel::detail {
constexpr UCHAR kNotificationEventObject = 0;
constexpr UCHAR kSynchronizationEventObject = 1;
constexpr UCHAR kSemaphoreObject = 5;
constexpr UCHAR kThreadObject = 6;
}  // namespace kernel::detail
