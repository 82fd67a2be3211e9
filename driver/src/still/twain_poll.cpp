// The still-client poll thread: every 50 ms it takes a client's request for the still-image
// device from the registry, removes the device after its client has gone, notices an idle
// camera, and watches the snapshot button.
#include <atomic>

#include "driver/device_extension.h"
#include "driver/driver_registry.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "driver/io_irp.h"
#include "driver/still_image_device.h"
#include "driver/usbdev.h"
#include "kernel/system_thread.h"
#include "kernel/thread_name.h"

namespace {

constexpr ULONG kIdlePollLimit = 20;
constexpr LONG kPollRunning = 3;
constexpr LONG kPollStop = 0;
constexpr KPRIORITY kPollPriority = 16;
constexpr LONGLONG kPollPeriod = -500000;      // 50 ms
constexpr LONGLONG kPollStopWait = -20000000;  // 2 s
constexpr ULONG kStopTimeoutMark = 2000;

}  // namespace

void USBDEV::StartPollingTWAIN()
{
    if (ioIrp == nullptr || InterlockedCompareExchange(&ioIrp->pollAlive, 0, 0) != 0) return;
    KeInitializeEvent(&pollDone, SynchronizationEvent, FALSE);
    KeInitializeEvent(&pollWake, NotificationEvent, FALSE);
    // Marked running before the thread exists, so that a stop right after the start is not lost.
    InterlockedExchange(&ioIrp->pollState, kPollRunning);
    InterlockedExchange(&ioIrp->pollAlive, 1);
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(PsCreateSystemThread(&handle, Main_TWAIN, this))) {
        InterlockedExchange(&ioIrp->pollAlive, 0);
        return;
    }
    ObReferenceObjectByHandle(handle, &pollThread);
    ZwClose(handle);
}

void USBDEV::Main_TWAIN(PVOID context)
{
    kernel::NameThisThread("still-poll");
    auto* self = static_cast<USBDEV*>(context);
    CIoIrp* io = self->ioIrp;
    KeSetPriorityThread(KeGetCurrentThread(), kPollPriority);
    do {
        LARGE_INTEGER period;
        period.QuadPart = kPollPeriod;
        KeWaitForSingleObject(&self->pollWake, Executive, KernelMode, FALSE, &period);
        KeClearEvent(&self->pollWake);
        if (InterlockedCompareExchange(&io->pollState, 0, 0) != kPollRunning) break;
        // The device of a client that has finished goes first: a new client's request seen in
        // the same period must get a device of its own, not the one about to be deleted.
        self->CheckTWAINRunningStatus();
        self->CheckTWAINfromKey();
        if (self->twainRequest == still_device::kOpenRequest) {
            self->twainRequest = 0;
            WriteDriverDword(still_device::kOpenRequestValueName, 0);
            // A request that arrives while video streams is consumed without effect.
            if (ReadShared(io->videoState) == kPoolStopped) self->CreateStillImageInterface();
        }
        if (g_Power_Sleep_Status == 0) {
            self->CheckSnapshotStatusSXGA_Video();
            self->CheckSnapshotStatus();
        }
        self->pollPasses.fetch_add(1);
    } while (InterlockedCompareExchange(&io->pollState, 0, 0) == kPollRunning);
    KeSetEvent(&self->pollDone, IO_NO_INCREMENT, FALSE);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void USBDEV::CheckTWAINfromKey()
{
    std::uint32_t value = 0;
    twainRequest = ReadDriverDword(still_device::kOpenRequestValueName, &value) ? value : 0;
}

void USBDEV::CheckTWAINRunningStatus()
{
    // Not while a request is inside a dispatch routine: it may still be reading the object.
    if (g_sid != nullptr && g_sid->IsOpened() && g_sid->IsClosed() &&
        InterlockedCompareExchange(&bStiIOCount, 0, 0) == 0) {
        if (auto hook = finishedClientHook.load()) hook(this);
        // An open may have come in since: the flags are looked at again under the request lock,
        // which every open holds until it has taken the device. A request holding it now means
        // a client is there; the next poll tries again.
        if (g_sid->TryTakeRequestLock()) {
            if (g_sid->IsOpened() && g_sid->IsClosed()) {
                g_sid->ClearOpenFlags();
                DeleteStillimageInterface();
            }
            g_sid->ReleaseRequestLock();
        }
    }
    if (cameraStarted) {
        idlePolls = 0;
    } else if (++idlePolls >= kIdlePollLimit) {
        idlePolls = 0;
        cameraInitialised = 0;
        WriteDriverDword(still_device::kVideoRunningValueName, 0);
    }
}

void USBDEV::CheckSnapshotStatusSXGA_Video()
{
    FBPROC* fbproc = devExt != nullptr ? devExt->fbproc : nullptr;
    // Runs, stops and speed-mode changes program the camera over the same channel.
    if (fbproc == nullptr || dscMode || !videoRunning || !cameraStarted || busy || speedModeChanging ||
        std::atomic_ref<URB*>(controlUrb).load() == nullptr) {
        return;
    }
    // The exposure-busy flag keeps exposure steps off the command channel meanwhile.
    std::atomic_ref<UCHAR> channel(fbproc->aeBusy);
    if (channel.exchange(1) != 0) return;
    if (fbproc->Polling_SnapshotStatus()) InterlockedCompareExchange(&snapshotFlag, snapshotPressed, snapshotIdle);
    channel.store(0);
}

void USBDEV::CheckSnapshotStatus()
{
    FBPROC* fbproc = devExt != nullptr ? devExt->fbproc : nullptr;
    if (fbproc == nullptr || std::atomic_ref<URB*>(controlUrb).load() == nullptr || cameraStarted || busy ||
        speedModeChanging || !fullInitOnRun || (g_sid != nullptr && g_sid->deviceObject != nullptr)) {
        return;
    }
    if (fbproc->Polling_SnapshotStatus()) {
        WriteDriverDword(still_device::kSnapshotValueName, 1);
        WriteDriverDword(still_device::kVideoRunningValueName, 1);
    }
}

void USBDEV::StopPollingTWAIN()
{
    if (ioIrp == nullptr) return;
    InterlockedExchange(&ioIrp->pollState, kPollStop);
    KeSetEvent(&pollWake, IO_NO_INCREMENT, FALSE);
    if (InterlockedExchange(&ioIrp->pollAlive, 0) == 0) return;
    LARGE_INTEGER limit;
    limit.QuadPart = kPollStopWait;
    if (KeWaitForSingleObject(&pollDone, Executive, KernelMode, FALSE, &limit) != STATUS_SUCCESS) {
        WriteDriverDword("StopPollingTWAIN--TimeOut", kStopTimeoutMark);
        return;
    }
    // The thread has signalled its end: join it before its objects can go.
    if (pollThread != nullptr) {
        KeWaitForSingleObject(pollThread, Executive, KernelMode, FALSE, &limit);
        ObDereferenceObject(pollThread);
        pollThread = nullptr;
    }
}
