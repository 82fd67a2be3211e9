// The handlers that work on the serializer alone: plain answers, the worker shutdown and
// the cancel of a queued read.
#include "driver/handlers.h"
#include "driver/sm.h"

ULONG WriteData(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE;
}

ULONG NIDeviceCommand(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    srb->Status = STATUS_NOT_IMPLEMENTED;
    return SRB_RESULT_DONE;
}

ULONG Shutdown(HW_STREAM_REQUEST_BLOCK*, SM*)
{
    return SRB_RESULT_STOP_WORKER | SRB_RESULT_NEW_STATE | SRB_RESULT_DONE;
}

// srb is the request to cancel. A read still waiting in queue 1 is completed as cancelled
// (through the cancel record, whose own flags make the worker complete it even while
// weighted requests are out); a read that was running took this record itself and ended as
// cancelled (APS::ReadData); any other request is left alone.
ULONG CancelSrb(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    KT400_SRB_EXTENSION* found = sm->takeQueuedRead(srb);
    if (found == nullptr) return 0;
    if (srb->CommandData.DataBufferArray != nullptr) srb->CommandData.DataBufferArray->DataUsed = 0;
    srb->Status = STATUS_CANCELLED;
    return found->flags | SRB_RESULT_DONE;
}
