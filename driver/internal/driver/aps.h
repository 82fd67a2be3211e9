// The frame reader: turns assembled camera frames into images in the buffers of capture reads.
#pragma once

#include <cstddef>

#include "driver/port_contract.h"
#include "imagelib/shell.h"
#include "kernel/ks.h"
#include "kernel/pool.h"
#include "kernel/stream_class.h"
#include "kernel/types.h"

class CDeviceExtension;
class CPropertyProcess;
struct tagHwAttributes;

constexpr ULONG kInitialFrameInterval = 333333;  // 30 frames per second, 100-ns units
constexpr ULONG kAltFrameInterval = 166666;
constexpr ULONG kReadCountWrap = 88888888;
constexpr ULONG kFrameWaitPolls = 2000;         // 1-ms waits for a frame before giving up
constexpr ULONG kDecodeRetryLimit = 30;         // decode failures retried; one more moves to bulk video
constexpr ULONG kShortFrameBytes = 100;         // frames this short are not processed
constexpr ULONG kTrailerBytes = 2;              // the quality value the reader appends behind a frame
constexpr LONGLONG kPacingSlack = 30000;        // 3 ms
constexpr LONGLONG kMaxPacingSleep = 10000000;  // 1 s, the longest frame interval of the formats

class APS {
public:
    KERNEL_POOL_OBJECT

    APS(CDeviceExtension* devExt, ULONG streams, CPropertyProcess* properties);

    NTSTATUS OpenStream(ULONG packetSize, ULONG streamNumber);
    NTSTATUS CloseStream();
    int NewVideoFormat(ULONG streamNumber);
    int setDefaultProperty(ULONG streamNumber, ULONG packetSize);
    LONGLONG GetAft() const { return frameInterval; }
    void resetParameter();
    // Success with the outcome in the stream header; STATUS_CANCELLED (nothing delivered) when
    // the request was cancelled while it waited for a frame; STATUS_IO_DEVICE_ERROR (nothing
    // delivered, no wait) once the device is given up.
    NTSTATUS ReadData(HW_STREAM_REQUEST_BLOCK* request);
    NTSTATUS SidReadData(HW_STREAM_REQUEST_BLOCK* request);
    // The quality value behind a frame: base 255 for capture reads and raw still reads, base 256
    // when the driver processes a still read.
    enum class Trailer { kBase255, kBase256 };
    static void AppendTrailer(UCHAR* at, ULONG quality, Trailer trailer);

    CDeviceExtension* devExt;
    ULONG streamNumber = 0;
    ULONG framesDelivered = 0;
    ULONG framesRequested = 0;
    ULONG noFrame = 0;
    LONGLONG streamStartTime = 0;
    LONGLONG frameStartTime = 0;
    LONGLONG frameEndTime = 0;
    ULONG readsServed = 0;
    ULONG spareCounter = 0;
    ULONG acquirePending = 0;
    UCHAR wasRunning = 0;
    UCHAR intervalChanged = 0;
    ULONG frameInterval = kInitialFrameInterval;
    LONGLONG readStartTime = 0;
    LONGLONG lastCompletion = 0;
    LONGLONG previousCompletion = 0;
    LONGLONG avgProcessingTime = 0;
    ULONG altInterval = kAltFrameInterval;
    ULONG droppedFramesFlag = 0;
    ULONG missCount = 0;
    tagShellInput shellInput{};
    tagShellOutput shellOutput{};
    tagHwAttributes* attributes = nullptr;
    LONG* colourAttributes = nullptr;
    ULONG imageSize = 0;
    ULONG decodeErrors = 0;

private:
    struct TakenFrame {
        UCHAR* buffer = nullptr;
        ULONG length = 0;
        ULONG quality = 0;
        ULONG sequence = 0;
    };
    enum class Outcome { kImage, kNoFrame, kDecodeError };

    TakenFrame WaitForFrame(HW_STREAM_REQUEST_BLOCK* request, KSSTREAM_HEADER* header, LONGLONG pacingInterval,
                            bool* cancelled);
    Outcome DeliverFrame(HW_STREAM_REQUEST_BLOCK* request, KSSTREAM_HEADER* header, const TakenFrame& frame,
                         Trailer trailer);
    // The still-image read's two paths: stored data in still-camera mode, a live frame otherwise.
    NTSTATUS ReadStillData(HW_STREAM_REQUEST_BLOCK* request, KSSTREAM_HEADER* header);
    void ReadLiveStill(HW_STREAM_REQUEST_BLOCK* request, KSSTREAM_HEADER* header);
    void SwitchToBulkVideo(HW_STREAM_REQUEST_BLOCK* request, KSSTREAM_HEADER* header);
    void StampTime(KSSTREAM_HEADER* header);
    void NumberPicture(KSSTREAM_HEADER* header, bool delivered);
    void Pace();
};
