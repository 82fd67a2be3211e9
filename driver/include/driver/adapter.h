// Entries the stream class calls: driver entry, adapter requests, cancel/time-out, and the
// video stream's data and control requests.
#pragma once

#include "kernel/io.h"
#include "kernel/stream_class.h"

NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, PVOID registryPath);
NTSTATUS SupportedOS();
NTSTATUS SupportedCPU();
void AdapterReceivePacket(HW_STREAM_REQUEST_BLOCK* srb);
// One routine serves as the cancel entry and as the time-out entry.
void AdapterCancelPacket(HW_STREAM_REQUEST_BLOCK* srb);
inline void AdapterTimeoutPacket(HW_STREAM_REQUEST_BLOCK* srb)
{
    AdapterCancelPacket(srb);
}
void VideoReceiveDataPacket(HW_STREAM_REQUEST_BLOCK* srb);
void VideoReceiveCtrlPacket(HW_STREAM_REQUEST_BLOCK* srb);
