// Handlers whose work (initialization complete, still-image requests) is not built yet:
// they answer STATUS_NOT_IMPLEMENTED.
#include "driver/adapter.h"
#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/srb_extension.h"

namespace {
// Returning only SRB_RESULT_DONE makes SM::RunOne complete the request with this status. Because
// SRB_RESULT_NEW_STATE is not set, the row's new state is never stored, so for example the
// SidCreate row's 0x10 is not applied.
ULONG NotBuilt(HW_STREAM_REQUEST_BLOCK* srb)
{
    srb->Status = STATUS_NOT_IMPLEMENTED;
    return SRB_RESULT_DONE;
}
}  // namespace

// Its row accepts any state in kAnyDeviceState and waits in queue 0, so it runs after any queued
// queue 2 work.
ULONG InitializationComplete(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
// The still read and write rows require g_state bit 0x20. In other states RunOne fails the request
// before this handler is reached.
ULONG SidReadData(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidCreate(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidOpenStream(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidCloseStream(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidSetStreamState(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
// The still-close row names 0x04 as its new state, but this handler never asks RunOne to store it.
ULONG SidCloseHandle(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidDSCMode(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidCompress(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidApProcess(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidSensorRead(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidSensorWrite(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidASICRead(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidASICWrite(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidComBufferWrite(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidColorSetting(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidAE(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidAsicCommand(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
ULONG SidWriteData(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    return NotBuilt(srb);
}
