// The 54 rows of the dispatch table.
#include "driver/event_table.h"

#include "driver/handlers.h"

namespace {
// Rows with this mask run when g_state has any of the bits 0x04 to 0x40. 0x7C leaves out 0x01 and
// 0x02, so while g_state is 0x01 or 0x02 SM::RunOne fails such a request with STATUS_UNSUCCESSFUL.
// In those states only rows whose mask has those bits can run, such as the initialize row with
// 0x03.
constexpr USHORT kAnyDeviceState = 0x7C;
// SM::RunOne tests g_state & mask, so 0x7F passes for any state built from the bits 0x01 to 0x40.
constexpr USHORT kEveryState = 0x7F;  // power requests never fail, even before initialize
// Rows ending in None leave g_state alone even when their handler returns SRB_RESULT_NEW_STATE,
// because SM::RunOne stores the row's new state only when it differs from kNoStateChange.
constexpr USHORT None = kNoStateChange;
}  // namespace

// Each row gives a command its handler, its queue, its weight, the mask g_state must share bits
// with, and the state stored when the handler asks for it. SM::rowOf takes the first row whose key
// matches. Example: the open-stream row runs only while g_state has bit 0x04, and with
// SRB_RESULT_NEW_STATE it moves g_state to 0x08; the close-stream row moves 0x08 back to 0x04.
// SM::removeEvent serves queue 2 rows first, and queue 1 reads only while the stream runs.
const EVENT_TABLE_ENTRY EventTable[kEventTableRows] = {
    {SRB_READ_DATA, ReadData, 1, 0, 0x08, None},
    {SRB_WRITE_DATA, WriteData, 0, 0, 0x08, None},
    {SRB_GET_STREAM_STATE, GetStreamState, 0, 1, 0x08, None},
    {SRB_SET_STREAM_STATE, SetStreamState, 2, 1, 0x08, None},
    {SRB_SET_STREAM_PROPERTY, SetStreamProperty, 0, 1, 0x08, None},
    {SRB_GET_STREAM_PROPERTY, GetStreamProperty, 0, 1, 0x08, None},
    {SRB_OPEN_MASTER_CLOCK, OpenMasterClock, 0, 1, 0x08, None},
    {SRB_INDICATE_MASTER_CLOCK, OpenMasterClock, 0, 1, 0x08, None},
    {SRB_UNKNOWN_STREAM_COMMAND, NIDeviceCommand, 0, 0, 0x08, None},
    {SRB_SET_STREAM_RATE, NIDeviceCommand, 0, 1, 0x08, None},
    {SRB_PROPOSE_DATA_FORMAT, ProposeDataFormat, 0, 1, 0x08, None},
    {SRB_CLOSE_MASTER_CLOCK, CloseMasterClock, 0, 1, 0x08, None},
    {SRB_PROPOSE_STREAM_RATE, NIDeviceCommand, 0, 1, 0x08, None},
    {SRB_SET_DATA_FORMAT, SetDataFormat, 0, 1, 0x08, None},
    {SRB_GET_DATA_FORMAT, NIDeviceCommand, 0, 1, 0x08, None},
    {SRB_BEGIN_FLUSH, NIDeviceCommand, 0, 1, 0x08, None},
    {SRB_END_FLUSH, NIDeviceCommand, 0, 1, 0x08, None},
    {SRB_GET_STREAM_INFO, GetStreamInfo, 0, 0, kAnyDeviceState, None},
    {SRB_OPEN_STREAM, OpenStream, 0, 0, 0x04, 0x08},
    {SRB_CLOSE_STREAM, CloseStream, 2, 0, 0x08, 0x04},
    {SRB_OPEN_DEVICE_INSTANCE, NIDeviceCommand, 0, 0, kAnyDeviceState, None},
    {SRB_CLOSE_DEVICE_INSTANCE, NIDeviceCommand, 0, 0, kAnyDeviceState, None},
    {SRB_GET_DEVICE_PROPERTY, GetDeviceProperty, 0, 0, kAnyDeviceState, None},
    {SRB_SET_DEVICE_PROPERTY, SetDeviceProperty, 0, 0, kAnyDeviceState, None},
    {SRB_INITIALIZE_DEVICE, InitializeDevice, 0, 0, 0x03, 0x04},
    {SRB_CHANGE_POWER_STATE, ChangePowerState, 2, 0, kEveryState, None},
    {SRB_UNINITIALIZE_DEVICE, UninitializeDevice, 2, 0, kAnyDeviceState, 0x01},
    {SRB_UNKNOWN_DEVICE_COMMAND, NIDeviceCommand, 0, 0, kAnyDeviceState, None},
    {SRB_PAGING_OUT_DRIVER, WriteData, 0, 0, kAnyDeviceState, None},
    {SRB_GET_DATA_INTERSECTION, GetDataIntersection, 0, 0, kAnyDeviceState, None},
    {SRB_INITIALIZATION_COMPLETE, InitializationComplete, 0, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_RESET, HwReset, 2, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_STILL_READ, SidReadData, 0, 0, 0x20, None},
    {SRB_PRIVATE_STILL_OPEN, SidCreate, 0, 0, 0x04, 0x10},
    {SRB_PRIVATE_STILL_STREAM_OPEN, SidOpenStream, 0, 0, 0x10, 0x20},
    {SRB_PRIVATE_STILL_STREAM_CLOSE, SidCloseStream, 0, 0, 0x20, 0x10},
    {SRB_PRIVATE_STILL_STREAM_STATE, SidSetStreamState, 0, 0, 0x20, None},
    {SRB_PRIVATE_STILL_CLOSE, SidCloseHandle, 0, 0, 0x30, 0x04},
    {SRB_PRIVATE_CAMERA_MODE, SidDSCMode, 0, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_COMPRESSION, SidCompress, 0, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_APPLICATION_PROCESSING, SidApProcess, 0, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_SENSOR_READ, SidSensorRead, 0, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_SENSOR_WRITE, SidSensorWrite, 0, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_ASIC_READ, SidASICRead, 0, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_ASIC_WRITE, SidASICWrite, 0, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_STILL_COMMAND, SidComBufferWrite, 0, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_COLOR_SETTING, SidColorSetting, 0, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_EXPOSURE_SWITCH, SidAE, 0, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_ASIC_COMMAND, SidAsicCommand, 0, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_STILL_WRITE, SidWriteData, 0, 0, 0x20, None},
    {SRB_PRIVATE_SHUTDOWN, Shutdown, 2, 0, kAnyDeviceState, None},
    // Reached only by the fall-back rules; their keys are not compared.
    {51, NIDeviceCommand, 0, 0, kAnyDeviceState, None},
    {52, NIDeviceCommand, 0, 0, kAnyDeviceState, None},
    {SRB_PRIVATE_CANCEL, CancelSrb, 2, 0, kAnyDeviceState, None},
};

// SM reads the table only through this pointer, by a row index from SM::rowOf or kRowCancel.
const EVENT_TABLE_ENTRY* g_eventTable = EventTable;
