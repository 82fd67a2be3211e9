// The Win32 error a device-file call reports for the driver's status.
#pragma once

#include "kernel/ntstatus.h"
#include "user/device_file.h"

DWORD Win32ErrorOfStatus(NTSTATUS status);
