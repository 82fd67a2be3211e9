// Entries the stream class calls: driver entry, adapter requests, cancel/time-out, and the
// video stream's data and control requests.
#pragma once

#include "kernel/io.h"
#include "kernel/stream_class.h"

NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, PVOID registryPath);
NTSTATUS SupportedOS();
NTSTATUS SupportedCPU();
void AdapterReceivePacket(HW_STREAM_REQUEST_BLOCK* srb);
// The cancel entry and the time-out entry queue the same cancel record. Only a caller's cancel
// also ends a read that is already waiting for a frame: a time-out of a read that is running
// leaves it to its own bounded wait.
void AdapterCancelPacket(HW_STREAM_REQUEST_BLOCK* srb);
void AdapterTimeoutPacket(HW_STREAM_REQUEST_BLOCK* srb);
void VideoReceiveDataPacket(HW_STREAM_REQUEST_BLOCK* srb);
void VideoReceiveCtrlPacket(HW_STREAM_REQUEST_BLOCK* srb);
