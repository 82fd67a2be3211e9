// The video stream: stream information, format negotiation, the open stream's format, its state and master clock.
#pragma once

#include "kernel/ks.h"
#include "kernel/pool.h"
#include "kernel/stream_class.h"
#include "kernel/types.h"

class CDeviceExtension;

// Room for three stream numbers; only stream 0 exists.
constexpr int kStreamNumbers = 3;
constexpr ULONG kPossibleInstances = 1;
// Bytes of the frame-information record the stream class reserves behind each stream header.
constexpr ULONG kFrameInfoBytes = 64;
// Fixed part of a data-intersection result (data format header and video-info header before the bitmap header).
constexpr ULONG kIntersectionFixedBytes = sizeof(KSDATAFORMAT) + kVideoInfoFixedBytes;
static_assert(kIntersectionFixedBytes == 112);

class CCVStream {
public:
    KERNEL_POOL_OBJECT

    explicit CCVStream(CDeviceExtension* devExt);
    ~CCVStream();
    CCVStream(const CCVStream&) = delete;
    CCVStream& operator=(const CCVStream&) = delete;

    NTSTATUS GetStreamInfo(HW_STREAM_REQUEST_BLOCK* srb);
    NTSTATUS GetDataIntersection(HW_STREAM_REQUEST_BLOCK* srb);
    NTSTATUS ProposeDataFormat(HW_STREAM_REQUEST_BLOCK* srb);
    NTSTATUS SetDataFormat(HW_STREAM_REQUEST_BLOCK* srb);
    NTSTATUS OpenStream(HW_STREAM_REQUEST_BLOCK* srb);
    NTSTATUS CloseStream(HW_STREAM_REQUEST_BLOCK* srb);
    NTSTATUS GetStreamState(HW_STREAM_REQUEST_BLOCK* srb, ULONG state);
    NTSTATUS IndicateMasterClock(HW_STREAM_REQUEST_BLOCK* srb);
    NTSTATUS CloseMasterClock(HW_STREAM_REQUEST_BLOCK* srb);

    // The stream header and one stream information record.
    static ULONG GetStreamDescriptorSize() { return sizeof(HW_STREAM_DESCRIPTOR); }
    static ULONG GetNumberOfStream() { return 1; }
    KS_VIDEOINFOHEADER* GetOpenedStreamVideoInfoHeader() const { return openIndex >= 0 ? videoInfo : nullptr; }
    LONG GetOpenStreamResolution() const;

    HANDLE masterClock;
    HW_STREAM_OBJECT* streamObject;
    CDeviceExtension* devExt;
    ULONG openCount[kStreamNumbers];
    KS_VIDEOINFOHEADER* videoInfo;
    LONG openIndex;

private:
    static int verifyFormat(const KSDATAFORMAT* format, ULONG streamNumber);
    static int adapterCompareGUIDsAndFormatSize(const KSDATARANGE* a, const KSDATARANGE* b, int compareSize);
    static int validStreamNumber(ULONG streamNumber) { return streamNumber == 0 ? 1 : 0; }
    NTSTATUS addStream(const KS_VIDEOINFOHEADER* header);
    NTSTATUS updateStream(HW_STREAM_REQUEST_BLOCK* srb);
    void delStream();
};
