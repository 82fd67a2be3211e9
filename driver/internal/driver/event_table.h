// The constant dispatch table of the request worker: per request code its handler, queue,
// weight, the driver states that allow it and the state it leads to.
#pragma once

#include "kernel/stream_class.h"

class SM;

using SRB_HANDLER = ULONG (*)(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);

struct EVENT_TABLE_ENTRY {
    ULONG key;
    SRB_HANDLER handler;
    SHORT queue;
    SHORT weight;
    USHORT stateMask;  // the handler runs only when g_state AND stateMask is non-zero
    USHORT newState;   // g_state after a handler that asks for a state change
};

constexpr USHORT kNoStateChange = 0x4000;
constexpr int kEventTableRows = 54;
constexpr int kKeyedRows = 51;  // rows 0-50 are found by key
constexpr int kRowUnlistedStreamRequest = 51;
constexpr int kRowUnlistedAdapterRequest = 52;
constexpr int kRowCancel = 53;

// Private request codes.
constexpr SRB_COMMAND SRB_PRIVATE_SHUTDOWN = 0x110D;
constexpr SRB_COMMAND SRB_PRIVATE_CANCEL = 0x110E;
constexpr SRB_COMMAND SRB_PRIVATE_RESET = 0x110F;
constexpr SRB_COMMAND SRB_PRIVATE_STILL_READ = 0x1110;
constexpr SRB_COMMAND SRB_PRIVATE_STILL_OPEN = 0x1111;
constexpr SRB_COMMAND SRB_PRIVATE_STILL_STREAM_OPEN = 0x1112;
constexpr SRB_COMMAND SRB_PRIVATE_STILL_STREAM_CLOSE = 0x1113;
constexpr SRB_COMMAND SRB_PRIVATE_STILL_STREAM_STATE = 0x1114;
constexpr SRB_COMMAND SRB_PRIVATE_STILL_CLOSE = 0x1115;
constexpr SRB_COMMAND SRB_PRIVATE_CAMERA_MODE = 0x1116;
constexpr SRB_COMMAND SRB_PRIVATE_COMPRESSION = 0x1117;
constexpr SRB_COMMAND SRB_PRIVATE_APPLICATION_PROCESSING = 0x1118;
constexpr SRB_COMMAND SRB_PRIVATE_SENSOR_READ = 0x1119;
constexpr SRB_COMMAND SRB_PRIVATE_SENSOR_WRITE = 0x111A;
constexpr SRB_COMMAND SRB_PRIVATE_ASIC_READ = 0x111B;
constexpr SRB_COMMAND SRB_PRIVATE_ASIC_WRITE = 0x111C;
constexpr SRB_COMMAND SRB_PRIVATE_STILL_COMMAND = 0x111D;
constexpr SRB_COMMAND SRB_PRIVATE_COLOR_SETTING = 0x111E;
constexpr SRB_COMMAND SRB_PRIVATE_EXPOSURE_SWITCH = 0x111F;
constexpr SRB_COMMAND SRB_PRIVATE_ASIC_COMMAND = 0x1120;
constexpr SRB_COMMAND SRB_PRIVATE_STILL_WRITE = 0x1121;

extern const EVENT_TABLE_ENTRY EventTable[kEventTableRows];

// The table the worker dispatches through: EventTable. Tests of the worker put a copy in
// its place whose rows differ only in their handlers, before the first request.
extern const EVENT_TABLE_ENTRY* g_eventTable;
