// USBDEV's stream-level operations: run (with the camera programming), stop, pause and the D3 variants.
#include <atomic>

#include "driver/aps.h"
#include "driver/kernel_time.h"
#include "driver/asic_sensor_control.h"
#include "driver/device_extension.h"
#include "driver/driver_registry.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "driver/io_irp.h"
#include "driver/property_process.h"
#include "driver/still_image_device.h"
#include "driver/usbdev.h"
#include "imagelib/shell.h"
#include "kernel/time.h"

namespace {

// Compression mode of the shell and the controller: 9 = compressed video, 0 = raw.
constexpr UCHAR kCompressedMode = 9;
constexpr UCHAR kRawMode = 0;
// Camera mode of the dual-mode setting command.
constexpr UCHAR kPcCameraMode = 1;
constexpr UCHAR kStillCameraMode = 0;

// The controller's resolution code of a video format index; 0 for an unknown index.
UCHAR ResolutionCode(ULONG formatIndex)
{
    switch (formatIndex) {
    case kFormatVga: return 1;
    case kFormatQvga: return 2;
    case kFormatQqvga: return 4;
    default: return 0;
    }
}

}  // namespace

void USBDEV::resetParameter()
{
    skipFrames = 0;
    overflowPackets = 0;
    framesDiscarded = 0;
    ResetUSBFrameCount();
}

bool USBDEV::PoolStreaming() const
{
    return ioIrp != nullptr && ReadShared(ioIrp->videoState) == kPoolRunning && ReadShared(ioIrp->videoInFlight) > 0;
}

void USBDEV::ClearDroppedFrames()
{
    if (devExt->fbproc != nullptr) devExt->fbproc->droppedFramesMode = 0;
    if (devExt->aps != nullptr) devExt->aps->droppedFramesFlag = 0;
}

void USBDEV::ClearFrameProcessed()
{
    // The exposure thread reads the flag while the channel stops.
    if (devExt->fbproc != nullptr) std::atomic_ref<ULONG>(devExt->fbproc->frameProcessed).store(0);
}

NTSTATUS USBDEV::Run()
{
    if (busy) return STATUS_SUCCESS;
    // Already streaming: restarting the ring under the running pool would tear the frame
    // being assembled, so a second run starts nothing.
    if (channelState == kChannelRunning && !recovering && PoolStreaming()) {
        videoRunning = 1;
        return STATUS_SUCCESS;
    }
    return StartStreaming(false);
}

NTSTATUS USBDEV::g_Run()
{
    return StartStreaming(true);
}

NTSTATUS USBDEV::StartStreaming(bool afterWake)
{
    busy = 1;
    const bool program = afterWake ? (fullInitOnRun && !recovering)
                                   : ((fullInitOnRun && !recovering && !runDoneThisOpen) || g_Power_Sleep_Status == 2);
    const NTSTATUS status = StartRunningChannel(program, afterWake, true);
    if (!NT_SUCCESS(status)) return status;
    busy = 0;
    videoRunning = 1;
    if (afterWake) g_Power_Sleep_Status = 0;
    WriteDriverDword(still_device::kVideoRunningValueName, 1);
    return STATUS_SUCCESS;
}

NTSTATUS USBDEV::StartRunningChannel(bool program, bool sendCompressMode, bool retry)
{
    if (!AllocateUSBBuffer()) {
        FreeUSBBuffer_Fail();
        busy = 0;
        channelState = kChannelStopped;
        return STATUS_IO_DEVICE_ERROR;
    }
    runSO();
    channelState = kChannelRunning;
    std::atomic_ref<ULONG>(g_HWError).store(0);
    // A camera that was not programmed or a channel that did not start is not running.
    if (program && !NT_SUCCESS(ProgramCamera(sendCompressMode))) {
        channelState = kChannelStopped;
        busy = 0;
        return STATUS_IO_DEVICE_ERROR;
    }
    maxFrameBytes = kMaxFrameBytes;
    if (!NT_SUCCESS(retry ? StartChannelWithRetry() : hwStartChannel())) {
        channelState = kChannelStopped;
        busy = 0;
        return STATUS_IO_DEVICE_ERROR;
    }
    if (APS* aps = devExt->aps) {
        aps->streamStartTime = SystemTimeNow();
        aps->framesDelivered = 0;
    }
    // Frames now arrive: the exposure loop follows them until the next channel stop.
    if (devExt->fbproc != nullptr) devExt->fbproc->StartThreadAE();
    recovering = 0;
    cameraStarted = 1;
    runDoneThisOpen = 1;
    return STATUS_SUCCESS;
}

NTSTATUS USBDEV::ProgramCamera(bool sendCompressMode)
{
    FBPROC* fbproc = devExt->fbproc;
    CShell* shell = fbproc != nullptr ? fbproc->shell : nullptr;
    CAsicSensorControl* control = fbproc != nullptr ? fbproc->control : nullptr;
    if (shell == nullptr || control == nullptr) return STATUS_IO_DEVICE_ERROR;
    g_Power_Sleep_Status = 0;
    const UCHAR mode = compressionOn ? kCompressedMode : kRawMode;
    if (!shell->SetCompressMode(mode)) return STATUS_IO_DEVICE_ERROR;
    const ULONG format = attributes != nullptr ? static_cast<tagHwAttributes*>(attributes)->formatIndex : kFormatVga;
    if (!shell->SetVideoFormat(static_cast<short>(format))) return STATUS_IO_DEVICE_ERROR;
    shell->SetSubSampleImageFormatAndActive(1, false);
    const UCHAR code = ResolutionCode(format);
    if (g_sid != nullptr) g_sid->resolutionIndex = format;
    shell->SetIsDual_DSC_ModeActive(false);
    if (interruptPipeOn && ioIrp != nullptr) ioIrp->StartIoIrps_Int();
    UCHAR answer = 0;
    USHORT answerWord = 0;
    if (!control->Command_DualModeSetting(dscMode == 0 ? kPcCameraMode : kStillCameraMode) ||
        !control->Command_SetResolution(code, answer, answerWord) || !control->InitialAsic()) {
        return STATUS_IO_DEVICE_ERROR;
    }
    // The controller and then the sensor settle before the next writes.
    DelayExecution(kAfterAsicWait);
    if (!control->InitialSensor()) return STATUS_IO_DEVICE_ERROR;
    DelayExecution(kAfterSensorWait);
    if (!control->SetVideoFormat(static_cast<SHORT>(format))) return STATUS_IO_DEVICE_ERROR;
    if ((sendCompressMode || !cameraInitialised) && !control->SetCompressMode(mode)) return STATUS_IO_DEVICE_ERROR;
    shell->SetIsAutoLevelActive(false);
    shell->SetIsAddFrameToDisplayBufActive(true);
    // No exposure step or snapshot poll may use the command channel while the settings are
    // written out: the channel is taken (a step or poll holding it is waited for, bounded), not
    // just marked, so that one inside it is not run over and its release does not free ours.
    if (!TakeCommandChannel()) return STATUS_IO_DEVICE_ERROR;
    fbproc->SetParameter_Color();
    fbproc->SetParameter_Exposure();
    fbproc->SetParameter_Advanced_Flicker();
    ReleaseCommandChannel();
    cameraInitialised = 1;
    return STATUS_SUCCESS;
}

NTSTATUS USBDEV::StartChannelWithRetry()
{
    for (;;) {
        const NTSTATUS status = hwStartChannel();
        if (NT_SUCCESS(status)) return status;
        ++startFailures;
        ++totalStartFailures;
        if (startFailures >= kStartFailureLimit) return STATUS_IO_DEVICE_ERROR;
        hwStopChannel();
        USB_ResetPort();
    }
}

NTSTATUS USBDEV::Stop()
{
    videoRunning = 0;
    // A stop arriving during a run or a still-camera command only stops the channel.
    if (busy && !recovering) {
        ClearDroppedFrames();
        channelState = kChannelStopped;
        hwStopChannel();
        stopSO();
        ClearFrameProcessed();
        return STATUS_SUCCESS;
    }
    busy = 1;
    if (!recovering) ClearDroppedFrames();
    // Sleeping or waking: the camera is left alone.
    if (g_Power_Sleep_Status != 0) {
        busy = 0;
        return STATUS_SUCCESS;
    }
    channelState = kChannelStopped;
    NTSTATUS status = hwStopChannel();
    stopSO();
    ClearFrameProcessed();
    // At stream close the camera leaves streaming mode.
    if (buffersAllocated && cameraStarted && !runDoneThisOpen) {
        CAsicSensorControl* control = devExt->fbproc != nullptr ? devExt->fbproc->control : nullptr;
        if (control != nullptr && control->Command_QuitAP()) {
            cameraStarted = 0;
        } else {
            status = STATUS_UNSUCCESSFUL;
        }
    }
    busy = 0;
    return status;
}

NTSTATUS USBDEV::g_Stop()
{
    videoRunning = 0;
    channelState = kChannelStopped;
    const NTSTATUS status = hwStopChannel();
    stopSO();
    return status;
}

NTSTATUS USBDEV::Pause()
{
    channelState = kChannelPaused;
    hwPauseChannel();
    // A completion that began assembling before the pause may still write into the ring: the
    // video records are brought home before the ring is reset; the next run sends them out again.
    if (videoPipeOn && dscMode == 0 && ioIrp != nullptr) {
        ioIrp->StopIoIrps();
        WriteShared(ioIrp->videoState, kPoolPaused);
    }
    stopSO();
    return STATUS_SUCCESS;
}
