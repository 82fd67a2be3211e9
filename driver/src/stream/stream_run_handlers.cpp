// The stream-state handler (stop, acquire, pause, run) and the capture reads it lets through.
#include "driver/aps.h"
#include "driver/device_extension.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/sm.h"
#include "driver/still_image_device.h"
#include "driver/usbdev.h"

namespace {

// Unlike the open handler's check, this one does not require the stream object.
bool HasDevice()
{
    return g_devExt != nullptr && g_devExt->usbdev != nullptr && g_devExt->aps != nullptr &&
           g_devExt->fbproc != nullptr;
}

// Before a run: the dropped-frames bookkeeping of a video client (not done for still-image clients).
void PrepareRun(APS* aps, USBDEV* usb, FBPROC* fbproc)
{
    if (StillImageClientOpen()) return;
    // A run that follows an acquire leaves the mode and wasRunning as they are. A run without one
    // marks the stream as having run and sets the mode: toggled when a run was already done in
    // this open, otherwise 1 only when the interval changed at open.
    if (!aps->acquirePending) {
        aps->wasRunning = 1;
        if (usb->runDoneThisOpen) {
            fbproc->droppedFramesMode = fbproc->droppedFramesMode ? 0 : 1;
        } else {
            fbproc->droppedFramesMode = aps->intervalChanged ? 1 : 0;
        }
    }
    // Cleared on every run, so only the first run after an acquire is skipped.
    aps->acquirePending = 0;
}

}  // namespace

ULONG ReadData(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    // Reads wait in the queue until the stream runs.
    if (sm->streamState != KSSTATE_RUN) return SRB_RESULT_REQUEUE;
    if (g_devExt == nullptr || g_devExt->aps == nullptr) {
        srb->Status = STATUS_NO_SUCH_DEVICE;
        return SRB_RESULT_DONE;
    }
    srb->Status = g_devExt->aps->ReadData(srb);
    return SRB_RESULT_DONE;
}

ULONG SetStreamState(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    const auto state = static_cast<ULONG>(srb->CommandData.StreamState);
    // A repeated state succeeds without touching the device.
    if (state == sm->streamState) {
        srb->Status = STATUS_SUCCESS;
        return SRB_RESULT_DONE;
    }
    if (!HasDevice()) {
        srb->Status = STATUS_NO_SUCH_DEVICE;
        return SRB_RESULT_DONE;
    }
    USBDEV* usb = g_devExt->usbdev;
    APS* aps = g_devExt->aps;
    NTSTATUS status = STATUS_SUCCESS;
    switch (state) {
    case KSSTATE_STOP: status = usb->Stop(); break;
    // Acquire calls no device method; it only marks the next run as following an acquire.
    case KSSTATE_ACQUIRE:
        if (!StillImageClientOpen()) {
            aps->acquirePending = 1;
            aps->wasRunning = 0;
        }
        break;
    case KSSTATE_PAUSE: status = usb->Pause(); break;
    case KSSTATE_RUN:
        PrepareRun(aps, usb, g_devExt->fbproc);
        status = usb->Run();
        break;
    // Any other value gets no device call and is stored with success.
    default: break;
    }
    srb->Status = status;
    // The new state is kept only when the device call succeeded.
    if (NT_SUCCESS(status)) sm->streamState = state;
    return SRB_RESULT_DONE;
}
