// Kernel-streaming records the stream class exchanges with a minidriver: GUIDs, data formats and
// ranges, the video-info header, stream descriptors, property sets and property requests.
#pragma once

#include <cstddef>

#include "kernel/stream_class.h"
#include "kernel/types.h"

struct GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
};
static_assert(sizeof(GUID) == 16);

// Compares the three scalar fields first and then the eight Data4 bytes, returning false at the
// first mismatch; the 16-byte static_assert above means GUID has no padding that a byte-wise
// comparison would also see.
inline bool IsEqualGUID(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
}

// Data format header; a data range has the same layout. Crosses to clients: 64 bytes exactly.
struct KSDATAFORMAT {
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
};
using KSDATARANGE = KSDATAFORMAT;
// Four ULONGs (16 bytes) plus three GUIDs (48) give the 64; any member change breaks the build
// instead of silently moving what clients read.
static_assert(sizeof(KSDATAFORMAT) == 64);

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
struct SIZE {
    LONG cx;
    LONG cy;
};

struct KS_BITMAPINFOHEADER {
    ULONG biSize;
    LONG biWidth;
    LONG biHeight;
    USHORT biPlanes;
    USHORT biBitCount;
    ULONG biCompression;
    ULONG biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    ULONG biClrUsed;
    ULONG biClrImportant;
};
// Nine 4-byte fields and two USHORTs: 36 + 4 = 40 bytes, with no padding.
static_assert(sizeof(KS_BITMAPINFOHEADER) == 40);
constexpr ULONG KS_BI_RGB = 0;

struct KS_VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    ULONG dwBitRate;
    ULONG dwBitErrorRate;
    // For example, 333333 means 10,000,000 / 333,333, about 30 frames per second.
    LONGLONG AvgTimePerFrame;  // 100-ns units
    KS_BITMAPINFOHEADER bmiHeader;
};
// The part before the bitmap header.
constexpr ULONG kVideoInfoFixedBytes = 48;
// Two RECTs (32), two ULONGs (8) and the LONGLONG (8) make 48, so bmiHeader follows directly with
// no padding.
static_assert(offsetof(KS_VIDEOINFOHEADER, bmiHeader) == kVideoInfoFixedBytes);
// 48 fixed bytes plus the 40-byte bitmap header.
static_assert(sizeof(KS_VIDEOINFOHEADER) == 88);

// A data format followed by its video-info header.
struct KS_DATAFORMAT_VIDEOINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VIDEOINFOHEADER VideoInfoHeader;
};
// 64-byte format header plus 88-byte video-info header, back to back.
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) == 152);

struct KS_VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    LONG CropGranularityX;
    LONG CropGranularityY;
    LONG CropAlignX;
    LONG CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    LONG OutputGranularityX;
    LONG OutputGranularityY;
    LONG StretchTapsX;
    LONG StretchTapsY;
    LONG ShrinkTapsX;
    LONG ShrinkTapsY;
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};
// The members through ShrinkTapsY take 100 bytes; padding to 104 puts MinFrameInterval on an
// 8-byte boundary, and the two LONGLONGs plus the two LONGs add 24 more, giving 128, so this holds
// only where LONGLONG is 8-byte aligned.
static_assert(sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) == 128);

struct KS_DATARANGE_VIDEO {
    KSDATARANGE DataRange;
    ULONG bFixedSizeSamples;
    ULONG bTemporalCompression;
    ULONG StreamDescriptionFlags;
    ULONG MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VIDEOINFOHEADER VideoInfoHeader;
};
static_assert(sizeof(KS_DATARANGE_VIDEO) == 296);
// 64-byte range header plus four ULONGs (16) puts ConfigCaps at 80; 80 + 128 + 88 gives the 296
// checked above.
static_assert(offsetof(KS_DATARANGE_VIDEO, ConfigCaps) == 80);

// Property requests. The record is 8-byte aligned, so the records that start with it are too.
struct alignas(8) KSPROPERTY {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
// Bits of KSPROPERTY::Flags that tell a get request from a set request.
constexpr ULONG KSPROPERTY_TYPE_GET = 0x1;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x2;

struct KSPROPERTY_MEMBERSHEADER {
    ULONG MembersFlags;
    ULONG MembersSize;
    ULONG MembersCount;
    ULONG Flags;
};
constexpr ULONG KSPROPERTY_MEMBER_RANGES = 1;
constexpr ULONG KSPROPERTY_MEMBER_VALUES = 3;
constexpr ULONG KSPROPERTY_MEMBER_FLAG_DEFAULT = 1;

struct KSPROPERTY_STEPPING_LONG {
    ULONG SteppingDelta;
    ULONG Reserved;
    LONG SignedMinimum;
    LONG SignedMaximum;
};

struct KSPROPERTY_MEMBERSLIST {
    KSPROPERTY_MEMBERSHEADER MembersHeader;
    const void* Members;
};

struct KSIDENTIFIER {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};

struct KSPROPERTY_VALUES {
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    // Paired with MembersListCount; each entry's Members is untyped and read according to its
    // MembersHeader.
    const KSPROPERTY_MEMBERSLIST* MembersList;
};

struct KSPROPERTY_ITEM {
    ULONG PropertyId;
    BOOLEAN GetSupported;
    ULONG MinProperty;
    ULONG MinData;
    BOOLEAN SetSupported;
    const KSPROPERTY_VALUES* Values;
    ULONG RelationsCount;
    const void* Relations;
    const void* SupportHandler;
    ULONG SerializedSize;
};

struct KSPROPERTY_SET {
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const void* FastIoTable;
};

struct KSTOPOLOGY {
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG TopologyNodesCount;
    const GUID* TopologyNodes;
    ULONG TopologyConnectionsCount;
    const void* TopologyConnections;
    const GUID* TopologyNodesNames;
    ULONG Reserved;
};

struct KSPIN_MEDIUM {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};

// The LONG base keeps the field 4 bytes wide inside HW_STREAM_INFORMATION whatever the compiler's
// default enum size.
enum KSPIN_DATAFLOW : LONG { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };

struct HW_STREAM_HEADER {
    ULONG NumberOfStreams;
    ULONG SizeOfHwStreamInformation;
    ULONG NumDevPropArrayEntries;
    const KSPROPERTY_SET* DevicePropertiesArray;
    ULONG NumDevEventArrayEntries;
    const void* DeviceEventsArray;
    const KSTOPOLOGY* Topology;
    const void* DeviceEventRoutine;
    ULONG NumDevMethodArrayEntries;
    const void* DeviceMethodsArray;
};

struct HW_STREAM_INFORMATION {
    ULONG NumberOfPossibleInstances;
    KSPIN_DATAFLOW DataFlow;
    BOOLEAN DataAccessible;
    ULONG NumberOfFormatArrayEntries;
    // NumberOfFormatArrayEntries pointers, each to a complete video data range that the stream
    // offers.
    const KS_DATARANGE_VIDEO* const* StreamFormatsArray;
    PVOID ClassReserved[4];
    ULONG NumStreamPropArrayEntries;
    const KSPROPERTY_SET* StreamPropertiesArray;
    ULONG NumStreamEventArrayEntries;
    const void* StreamEventsArray;
    const GUID* Category;
    const GUID* Name;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    BOOLEAN BridgeStream;
};

// What GET_STREAM_INFO fills: the stream header and one record per stream.
struct HW_STREAM_DESCRIPTOR {
    HW_STREAM_HEADER StreamHeader;
    // Only the first per-stream record is declared here; the others follow it in the same buffer,
    // whose total size the minidriver reports in StreamDescriptorSize.
    HW_STREAM_INFORMATION StreamInfo;
};

// Request data of GET_DATA_INTERSECTION.
struct STREAM_DATA_INTERSECT_INFO {
    // Selects which stream's ranges DataRange is matched against; the chosen format goes into
    // DataFormatBuffer, which holds at most SizeOfDataFormatBuffer bytes.
    ULONG StreamNumber;
    KSDATARANGE* DataRange;
    PVOID DataFormatBuffer;
    ULONG SizeOfDataFormatBuffer;
};

// Request data of a property get or set.
struct STREAM_PROPERTY_DESCRIPTOR {
    // Identifies the set and item requested; PropertySetID indexes the set array the minidriver
    // registered, and PropertyInfo is the value buffer of PropertyOutputSize bytes.
    KSPROPERTY* Property;
    ULONG PropertySetID;
    PVOID PropertyInfo;
    ULONG PropertyInputSize;
    ULONG PropertyOutputSize;
};

// The frame-information record behind each stream header of a video read (64 bytes).
struct KS_FRAME_INFO {
    // With 8-byte handles the fields add up to 64 bytes with no padding: 8 for the two ULONGs, 32
    // for the LONGLONGs and handles, 16 for the RECT and 8 for the reserved words.
    ULONG ExtendedHeaderSize;
    ULONG dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    HANDLE hDirectDraw;
    HANDLE hSurfaceHandle;
    RECT DirectDrawRect;
    ULONG Reserved1;
    ULONG Reserved2;
};
