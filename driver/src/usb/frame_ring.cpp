// The frame ring: slot layout, publishing and claiming by the writer, taking and returning by the reader.
#include <cstring>

#include "driver/aps.h"
#include "driver/cv_stream.h"
#include "driver/device_extension.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "driver/io_irp.h"
#include "driver/still_image_device.h"
#include "driver/usbdev.h"
#include "kernel/sync.h"
#include "kernel/time.h"

namespace {

// Room the reader appends behind a frame.
constexpr ULONG kReaderTailBytes = 2;
// Slot addresses are rounded up to this boundary; the pool asks for kRingAlignment - 1 extra bytes
// so the rounded-up base still leaves the whole layout inside it.
constexpr ULONG kRingAlignment = 8;

}  // namespace

// Reads the master clock's stream time through the stream class. It gives 0 when there is no
// device extension, no stream, no clock handle or hasMasterClock is clear, so a slot stamped at
// that moment shows time 0.
LONGLONG USBDEV::StreamTime()
{
    CCVStream* stream = devExt != nullptr ? devExt->cvstream : nullptr;
    if (stream == nullptr || stream->masterClock == nullptr || !hasMasterClock) return 0;
    HW_TIME_CONTEXT context{};
    context.Function = TIME_GET_STREAM_TIME;
    StreamClassQueryMasterClockSync(stream->masterClock, &context);
    return static_cast<LONGLONG>(context.Time);
}

// Sizes one slot from the ring dimensions and allocates the largest pool it can, trying kMaxSlots
// slots first and one fewer after each failed allocation. Returns 0 with slotCount 0 when even one
// slot cannot be had; otherwise it returns 1 with every slot free.
int USBDEV::openSORingBuf(LONG ringWidth, LONG ringHeight)
{
    closeSORingBuf();
    const ULONG w = static_cast<ULONG>(ringWidth);
    const ULONG h = static_cast<ULONG>(ringHeight);
    frameBytes = w * h;
    slotStride = (w + 8) * (h + 10) + 8;
    for (int count = kMaxSlots; count >= 1 && ringPool == nullptr; --count) {
        // Slots start slotStride - w apart, so count slots need count * slotStride less (count -
        // 1) * w bytes. Example with w = 4 and h = 2: slotStride = 12 * 12 + 8 = 152, and two
        // slots ask for 304 - 4 + 7 = 307 bytes.
        const SIZE_T bytes = count * slotStride - (count - 1) * w + (kRingAlignment - 1);
        ringPool = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, bytes));
        if (ringPool != nullptr) {
            slotCount = count;
            ringPoolBytes = bytes;
        }
    }
    if (ringPool == nullptr) {
        slotCount = 0;
        return 0;
    }
    auto base =
        (reinterpret_cast<ULONG_PTR>(ringPool) + kRingAlignment - 1) & ~static_cast<ULONG_PTR>(kRingAlignment - 1);
    // The first slot begins 3 * w + 4 bytes past the aligned base, and slot i lies i * (slotStride
    // - w) beyond it. In the example, with an already aligned pool, the slots sit at base + 16 and
    // base + 164, and the last slot's room is 307 - 164 - 2 = 141 bytes.
    UCHAR* first = reinterpret_cast<UCHAR*>(base) + 3 * w + 4;
    for (int i = 0; i < slotCount; ++i) slots[i].buffer = first + i * (slotStride - w);
    // The last slot ends with the pool; every slot has at least the last one's room.
    slotRoom = static_cast<ULONG>(ringPool + ringPoolBytes - slots[slotCount - 1].buffer) - kReaderTailBytes;
    resetSORingBuf();
    return 1;
}

// Clears every field derived from the pool, so rbGetNextBuffer afterwards sees slotCount 0 and
// leaves writePos null rather than pointing into freed memory.
void USBDEV::closeSORingBuf()
{
    resetSORingBuf();
    ExFreePool(ringPool);
    ringPool = nullptr;
    ringPoolBytes = 0;
    slotRoom = 0;
    slotCount = 0;
    for (FRAME_SLOT& slot : slots) slot.buffer = nullptr;
    writePos = nullptr;
}

// Both indices go to -1, so the next claim and the next read scan begin at (-1 + 1) % slotCount =
// 0. The frame counters are cleared too, so the next published frame gets sequence 1.
void USBDEV::resetSORingBuf()
{
    for (FRAME_SLOT& slot : slots) {
        InterlockedExchange(&slot.state, kSlotFree);
        slot.sequence = 0;
        slot.length = 0;
        slot.time = 0;
        slot.quality = 0;
    }
    readSlot = -1;
    writeSlot = -1;
    ResetUSBFrameCount();
    // The semaphore is initialized again rather than drained, so any signal for a frame published
    // before the reset is dropped along with that frame.
    KeInitializeSemaphore(&framesReady, 0, kFramesReadyLimit);
}

void USBDEV::ResetUSBFrameCount()
{
    frameSequence = 0;
    bytesInFrame = 0;
    rawBytes = 0;
    packetsInFrame = 0;
    searchMisses = 0;
    emptyTransfers = 0;
    bulkCompletions = 0;
    framesAtLastMeasure = 0;
    framesPublished = 0;
}

// Picture numbering restarts only when no frame processor has droppedFramesMode set and
// g_Power_Sleep_Status is 0. The completion measurement counters are cleared in every case.
void USBDEV::resetSOStreamAttr()
{
    APS* aps = devExt != nullptr ? devExt->aps : nullptr;
    FBPROC* fbproc = devExt != nullptr ? devExt->fbproc : nullptr;
    if ((fbproc == nullptr || fbproc->droppedFramesMode == 0) && g_Power_Sleep_Status == 0) {
        restartNumbering = 1;
        pictureNumber = 0;
        lastPictureNumber = 0;
        dropTotal = 0;
    }
    bulkCompletions = 0;
    framesAtLastMeasure = 0;
    std::atomic_ref<LONGLONG>(reportedFrameInterval).store(aps != nullptr ? aps->GetAft() : 0);
}

void USBDEV::resetSOWorkingBuf()
{
    std::memcpy(marker, kStartMarker, sizeof(marker));
    parseState = ParseState::Searching;
    frameStep = FrameStep::None;
    partialMarker = 0;
}

void USBDEV::ResetWorkingFrame()
{
    resetSOWorkingBuf();
    writePos = writeSlot >= 0 ? slots[writeSlot].buffer : nullptr;
    bytesInFrame = 0;
    frameValid = 1;
    headerInPacket = 1;
    nextHeaderDone = 1;
    nextHeaderBytes = 0;
    endFound = 0;
    markersInPacket = 0;
    secondMarkerPos = -1;
    resumeAfterEmpty = 0;
}

int USBDEV::openSO(LONG, LONG)
{
    if (fullInitOnRun == 0) {
        if (!AllocateUSBBuffer()) {
            FreeUSBBuffer_Fail();
            return 0;
        }
        if (interruptPipeOn && ioIrp != nullptr) ioIrp->StartIoIrps_Int();
    }
    return 1;
}

void USBDEV::closeSO()
{
    resetSOStreamAttr();
    resetSOWorkingBuf();
}

void USBDEV::stopSO()
{
    resetSORingBuf();
    resetSOStreamAttr();
}

void USBDEV::runSO()
{
    // A write slot is claimed before ResetWorkingFrame runs, because that call points writePos at
    // slots[writeSlot]. In the other order, writePos would keep the previous slot or stay null.
    rbGetNextBuffer(0, 0, 0);
    ResetWorkingFrame();
    ResetUSBFrameCount();
    allocateDispatchObjects();
}

// Writer side of the ring. When finished is set, it first publishes the current write slot as
// ready. It then claims the next slot in ring order, taking a free slot first and otherwise a
// ready frame to overwrite; taken slots are passed over. Example: with three slots, writeSlot 0,
// slot 1 taken and slot 2 ready, slot 1 is skipped and slot 2 is claimed as FillingOverReady.
// Always returns 1.
int USBDEV::rbGetNextBuffer(int finished, ULONG length, ULONG quality)
{
    if (slotCount == 0) {
        writeSlot = -1;
        writePos = nullptr;
        return 1;
    }
    const bool stillReader = StillImageClientOpen() || dscMode != 0;
    if (finished && writeSlot >= 0) {
        FRAME_SLOT& slot = slots[writeSlot];
        slot.time = StreamTime();
        const LONG state = ReadShared(slot.state);
        if (state == kSlotFilling || state == kSlotFillingOverReady) {
            // Sequence numbers run 1, 2, ... up to kSequenceWrap - 1 and then 0; they never reach
            // kSequenceWrap.
            frameSequence = frameSequence + 1 >= kSequenceWrap ? 0 : frameSequence + 1;
            slot.length = length;
            slot.quality = quality;
            slot.sequence = frameSequence;
            // The slot is published only if its state is still the filling state read above, so a
            // slot reset in the meantime is not marked ready.
            InterlockedCompareExchange(&slot.state, kSlotReady, state);
            ++framesPublished;
        }
        if (stillReader) KeReleaseSemaphore(&framesReady, IO_NO_INCREMENT, 1, FALSE);
    }
    int slot = writeSlot;
    int claimed = -1;
    for (int tries = 0; tries < slotCount && claimed < 0; ++tries) {
        slot = (slot + 1) % slotCount;
        if (InterlockedCompareExchange(&slots[slot].state, kSlotFilling, kSlotFree) == kSlotFree) {
            claimed = slot;
            break;
        }
        // A ready frame about to be overwritten is no longer there for a still reader.
        if (stillReader && KeReadStateSemaphore(&framesReady) > 0) {
            LARGE_INTEGER zero{};
            KeWaitForSingleObject(&framesReady, Executive, KernelMode, FALSE, &zero);
        }
        if (InterlockedCompareExchange(&slots[slot].state, kSlotFillingOverReady, kSlotReady) == kSlotReady) {
            claimed = slot;
        }
    }
    // None free or ready (only possible with one slot): go on with the last slot tried.
    writeSlot = claimed >= 0 ? claimed : slot;
    writePos = slots[writeSlot].buffer;
    return 1;
}

// Reader side of the ring. A still-image client first waits up to kFrameWaitStill for a signal.
// Then up to kReaderScanSlots slots after the last one taken are scanned, and the first ready one
// becomes taken; this follows ring order, not newest first. A returned buffer stays taken until
// FrameBufRet. When nothing is found it returns null with length 0, quality 1, sequence 0 and the
// current stream time.
UCHAR* USBDEV::FrameBufGet(LONGLONG* time, ULONG* length, ULONG* quality, ULONG* sequence)
{
    // While paused, the last taken slot (or slot 0 if none) is handed out again with no change of
    // state.
    if (channelState == kChannelPaused && slotCount > 0) {
        const FRAME_SLOT& slot = slots[readSlot >= 0 ? readSlot : 0];
        *time = slot.time;
        *length = slot.length;
        *quality = slot.quality;
        *sequence = slot.sequence;
        return slot.buffer;
    }
    bool look = slotCount > 0 && (devExt == nullptr || devExt->GetFailure() == 0);
    if (look && StillImageClientOpen()) {
        LARGE_INTEGER wait;
        wait.QuadPart = kFrameWaitStill;
        look = KeWaitForSingleObject(&framesReady, Executive, KernelMode, FALSE, &wait) == STATUS_SUCCESS;
    }
    if (look) {
        int slot = readSlot;
        for (int tries = 0; tries < kReaderScanSlots; ++tries) {
            slot = (slot + 1) % slotCount;
            if (InterlockedCompareExchange(&slots[slot].state, kSlotTaken, kSlotReady) == kSlotReady) {
                readSlot = slot;
                *time = slots[slot].time;
                *length = slots[slot].length;
                *quality = slots[slot].quality;
                *sequence = slots[slot].sequence;
                return slots[slot].buffer;
            }
        }
    }
    *length = 0;
    *quality = 1;
    *sequence = 0;
    *time = StreamTime();
    return nullptr;
}

void USBDEV::FrameBufRet()
{
    // Returns during a pause are ignored, so the repeated slot stays taken; the writer claims only
    // free or ready slots and so cannot overwrite it.
    if (channelState == kChannelPaused || readSlot < 0 || readSlot >= slotCount) return;
    InterlockedCompareExchange(&slots[readSlot].state, kSlotFree, kSlotTaken);
}
