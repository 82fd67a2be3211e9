// The request handlers of the dispatch table: each takes the request block and the
// serializer, writes the request's Status and returns the SRB_RESULT_* bits.
#pragma once

#include "driver/event_table.h"

ULONG ReadData(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG WriteData(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG GetStreamState(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SetStreamState(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SetStreamProperty(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG GetStreamProperty(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG OpenMasterClock(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG CloseMasterClock(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG NIDeviceCommand(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG ProposeDataFormat(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SetDataFormat(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG GetStreamInfo(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG OpenStream(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG CloseStream(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG GetDeviceProperty(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SetDeviceProperty(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG InitializeDevice(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG UninitializeDevice(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG GetDataIntersection(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG InitializationComplete(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG HwReset(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
// The power request, run on the worker like every other request: entering D3 stops the
// stream the worker's handlers may be using, so it must not run beside them.
ULONG ChangePowerState(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidReadData(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidCreate(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidOpenStream(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidCloseStream(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidSetStreamState(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidCloseHandle(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidDSCMode(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidCompress(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidApProcess(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidSensorRead(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidSensorWrite(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidASICRead(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidASICWrite(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidComBufferWrite(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidColorSetting(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidAE(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidAsicCommand(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG SidWriteData(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG Shutdown(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
ULONG CancelSrb(HW_STREAM_REQUEST_BLOCK* srb, SM* sm);
