// The camera properties: property-set requests of the device and the stream, their checks and their effects.
#include "driver/property_process.h"

#include <atomic>
#include <cstring>

#include "driver/aps.h"
#include "driver/cv_stream.h"
#include "driver/device_extension.h"
#include "driver/fbproc.h"
#include "driver/io_irp.h"
#include "driver/property_sets.h"
#include "driver/setting_defaults.h"
#include "driver/stream_formats.h"
#include "driver/usbdev.h"
#include "driver/usbdev.h"

namespace {

// Added to camera-control ids so they share AttrTable with the video procamp ids without
// colliding. Any key at or above it counts as a camera-control key.
constexpr ULONG kCameraControlKey = 0x100;

// One row per property with a value and a flags entry.
struct AttrRow {
    ULONG key;
    // value and flags are indices into propertyArray.
    int value;
    int flags;
    // Reported as the capabilities of a get; only white balance offers auto as well as manual.
    ULONG capabilities;
    // Inclusive range a set must fall in: brightness takes 0 to 240, so 241 fails with
    // STATUS_INVALID_PARAMETER.
    LONG minimum;
    LONG maximum;
};
constexpr ULONG kManual = 2;
constexpr ULONG kAutoAndManual = 3;
constexpr AttrRow AttrTable[] = {
    {KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, property::kBrightness, property::kBrightnessFlag, kManual, 0, 240},
    {KSPROPERTY_VIDEOPROCAMP_CONTRAST, property::kContrast, property::kContrastFlag, kManual, 1000, 1500},
    {KSPROPERTY_VIDEOPROCAMP_HUE, property::kHue, property::kHueFlag, kManual, 0, 360},
    {KSPROPERTY_VIDEOPROCAMP_SATURATION, property::kSaturation, property::kSaturationFlag, kManual, 0, 1999},
    {KSPROPERTY_VIDEOPROCAMP_SHARPNESS, property::kSharpness, property::kSharpnessFlag, kManual, 0, 999},
    {KSPROPERTY_VIDEOPROCAMP_GAMMA, property::kGamma, property::kGammaFlag, kManual, 500, 1000},
    {KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, property::kWhiteBalance, property::kWhiteBalanceFlag, kAutoAndManual, 0,
     100},
    {kCameraControlKey + KSPROPERTY_CAMERACONTROL_EXPOSURE, property::kExposure, property::kExposureFlag, kManual, 0,
     100},
};

// Linear search: the first row with the key wins, and the result is null if none matches.
const AttrRow* FindRow(ULONG key)
{
    for (const AttrRow& row : AttrTable) {
        if (row.key == key) return &row;
    }
    return nullptr;
}

STREAM_PROPERTY_DESCRIPTOR* Descriptor(HW_STREAM_REQUEST_BLOCK* srb)
{
    return srb->CommandData.PropertyInfo;
}

// The request's data when it holds at least `bytes`, else null.
template <typename T>
T* Data(HW_STREAM_REQUEST_BLOCK* srb, ULONG bytes = sizeof(T))
{
    // Only the output size is checked; too few bytes yields null, which callers answer with
    // STATUS_BUFFER_TOO_SMALL.
    STREAM_PROPERTY_DESCRIPTOR* descriptor = Descriptor(srb);
    if (descriptor == nullptr || descriptor->PropertyInfo == nullptr || descriptor->PropertyOutputSize < bytes)
        return nullptr;
    return static_cast<T*>(descriptor->PropertyInfo);
}

ULONG PropertyId(HW_STREAM_REQUEST_BLOCK* srb)
{
    // Needs a non-null descriptor and property; the dispatch functions check both before any
    // handler gets here.
    return Descriptor(srb)->Property->Id;
}

// Clears what a value get reports past the caller's property header, the record's tail included.
void ClearValue(KSPROPERTY_VALUE_S* value)
{
    // Keeps the caller's KSPROPERTY header and zeroes the rest, so fields a get leaves unset go
    // back as zero.
    std::memset(reinterpret_cast<UCHAR*>(value) + sizeof(KSPROPERTY), 0, sizeof(*value) - sizeof(KSPROPERTY));
}

FBPROC* Coordinator(CDeviceExtension* devExt)
{
    return devExt != nullptr ? devExt->fbproc : nullptr;
}

}  // namespace

// Starts with every array zeroed and no open handle, then loads the stored values.
CPropertyProcess::CPropertyProcess(CDeviceExtension* context, USHORT vendor, USHORT product)
    : devExt(context), videoControlMode(0), vendorId(vendor), productId(product),
      openHandle(0), propertyArray{}, colorParameters{}, hwAttributes{}
{
    loadAtInit();
}

CPropertyProcess::~CPropertyProcess()
{
    // A handle of 0 means nothing is open, so only an open store is written back.
    if (openHandle != 0) saveAtClose(openHandle);
    openHandle = 0;
}

long CPropertyProcess::Open(int handle)
{
    // The new handle replaces any earlier one without saving it first.
    openHandle = handle;
    loadAtOpen(handle);
    return 0;
}

long CPropertyProcess::Close()
{
    if (openHandle != 0) saveAtClose(openHandle);
    openHandle = 0;
    return 0;
}

long CPropertyProcess::GetDeviceProperty(HW_STREAM_REQUEST_BLOCK* srb)
{
    STREAM_PROPERTY_DESCRIPTOR* descriptor = Descriptor(srb);
    if (descriptor == nullptr || descriptor->Property == nullptr) return STATUS_INVALID_PARAMETER;
    const GUID& set = descriptor->Property->Set;
    if (IsEqualGUID(set, PROPSETID_VIDPROCAMP)) return adapterGetVideoProcAmpProperty(srb);
    if (IsEqualGUID(set, PROPSETID_CAMERACONTROL)) return adapterGetCameraControlProperty(srb);
    if (IsEqualGUID(set, PROPSETID_VIDEOCONTROL)) return adapterGetVideoControlProperty(srb);
    if (IsEqualGUID(set, PROPSETID_CUSTOM)) return adapterGetCustomProperty(srb);
    // A set not listed here gets STATUS_SUCCESS with no bytes.
    return STATUS_SUCCESS;
}

long CPropertyProcess::SetDeviceProperty(HW_STREAM_REQUEST_BLOCK* srb, int*)
{
    STREAM_PROPERTY_DESCRIPTOR* descriptor = Descriptor(srb);
    if (descriptor == nullptr || descriptor->Property == nullptr) return STATUS_INVALID_PARAMETER;
    USBDEV* usbdev = devExt != nullptr ? devExt->usbdev : nullptr;
    // Settings take effect only on a camera that streams; before that they are refused silently.
    if (usbdev == nullptr || !usbdev->buffersAllocated) return STATUS_SUCCESS;
    const GUID& set = descriptor->Property->Set;
    // Video control returns directly and so skips saveAtSet. An unknown set keeps
    // STATUS_INVALID_PARAMETER and is not saved.
    if (IsEqualGUID(set, PROPSETID_VIDEOCONTROL)) return adapterSetVideoControlProperty(srb);
    long status = STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(set, PROPSETID_VIDPROCAMP)) status = adapterSetVideoProcAmpProperty(srb);
    if (IsEqualGUID(set, PROPSETID_CAMERACONTROL)) status = adapterSetCameraControlProperty(srb);
    if (IsEqualGUID(set, PROPSETID_CUSTOM)) status = adapterSetCustomProperty(srb);
    // A setting the caller is told was taken must survive a crash: a store that cannot take
    // it makes the request fail (the value stays in effect until the stream closes).
    if (NT_SUCCESS(status)) status = saveAtSet();
    return status;
}

long CPropertyProcess::GetValueProperty(HW_STREAM_REQUEST_BLOCK* srb, ULONG key)
{
    auto* value = Data<KSPROPERTY_VALUE_S>(srb);
    // The size check comes before the key lookup, so a short buffer reports too small even for an
    // unknown id.
    if (value == nullptr) return STATUS_BUFFER_TOO_SMALL;
    const AttrRow* row = FindRow(key);
    // An id without a value would be answered with the caller's own bytes.
    if (row == nullptr) return STATUS_NOT_IMPLEMENTED;
    ClearValue(value);
    // Reports the stored value, its stored flags and the row's fixed capabilities; the range is
    // not reported.
    value->Value = propertyArray[row->value];
    value->Flags = static_cast<ULONG>(propertyArray[row->flags]);
    value->Capabilities = row->capabilities;
    srb->ActualBytesTransferred = kValuePropertyBytes;
    return STATUS_SUCCESS;
}

long CPropertyProcess::SetValueProperty(HW_STREAM_REQUEST_BLOCK* srb, ULONG key)
{
    auto* value = Data<KSPROPERTY_VALUE_S>(srb);
    if (value == nullptr) return STATUS_BUFFER_TOO_SMALL;
    const AttrRow* row = FindRow(key);
    // An unknown key is accepted without effect, while a get of it answers STATUS_NOT_IMPLEMENTED.
    if (row == nullptr) return STATUS_SUCCESS;
    if (value->Value < row->minimum || value->Value > row->maximum) return STATUS_INVALID_PARAMETER;
    // Value and flags are stored before the coordinator is consulted, so they are kept when there
    // is none.
    propertyArray[row->value] = value->Value;
    propertyArray[row->flags] = static_cast<LONG>(value->Flags);
    FBPROC* fbproc = Coordinator(devExt);
    if (key == KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE) {
        // With the request's auto flag set, SetParameter_Color leaves the shell in automatic white
        // balance.
        propertyArray[property::kAutoWhiteBalance] = (value->Flags & KSPROPERTY_FLAGS_AUTO) != 0 ? 1 : 0;
    }
    if (fbproc == nullptr) return STATUS_SUCCESS;
    // Exposure recomputes the exposure target; every procamp key reapplies all colour settings.
    return key >= kCameraControlKey ? fbproc->SetParameter_Exposure() : fbproc->SetParameter_Color();
}

long CPropertyProcess::adapterGetVideoProcAmpProperty(HW_STREAM_REQUEST_BLOCK* srb)
{
    return GetValueProperty(srb, PropertyId(srb));
}

long CPropertyProcess::adapterGetCameraControlProperty(HW_STREAM_REQUEST_BLOCK* srb)
{
    return GetValueProperty(srb, kCameraControlKey + PropertyId(srb));
}

long CPropertyProcess::adapterSetVideoProcAmpProperty(HW_STREAM_REQUEST_BLOCK* srb)
{
    return SetValueProperty(srb, PropertyId(srb));
}

long CPropertyProcess::adapterSetCameraControlProperty(HW_STREAM_REQUEST_BLOCK* srb)
{
    // Other camera-control ids are accepted without effect.
    if (PropertyId(srb) != KSPROPERTY_CAMERACONTROL_EXPOSURE) return STATUS_SUCCESS;
    return SetValueProperty(srb, kCameraControlKey + PropertyId(srb));
}

long CPropertyProcess::adapterGetVideoControlProperty(HW_STREAM_REQUEST_BLOCK* srb)
{
    switch (PropertyId(srb)) {
    case KSPROPERTY_VIDEOCONTROL_CAPS: {
        auto* caps = Data<KSPROPERTY_VIDEOCONTROL_CAPS_S>(srb);
        if (caps == nullptr) return STATUS_BUFFER_TOO_SMALL;
        // No video-control capabilities are reported.
        caps->VideoControlCaps = 0;
        srb->ActualBytesTransferred = sizeof(*caps);
        return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEOCONTROL_MODE: {
        auto* mode = Data<KSPROPERTY_VIDEOCONTROL_MODE_S>(srb);
        if (mode == nullptr) return STATUS_BUFFER_TOO_SMALL;
        mode->Mode = videoControlMode;
        srb->ActualBytesTransferred = sizeof(*mode);
        return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE: {
        auto* rate = Data<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S>(srb);
        if (rate == nullptr) return STATUS_BUFFER_TOO_SMALL;
        rate->CurrentActualFrameRate =
            devExt != nullptr && devExt->usbdev != nullptr ? devExt->usbdev->GetActualFrameRate() : 0;
        rate->CurrentMaxAvailableFrameRate = devExt != nullptr && devExt->aps != nullptr ? devExt->aps->GetAft() : 0;
        srb->ActualBytesTransferred = sizeof(*rate);
        return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEOCONTROL_FRAME_RATES: {
        // KSMULTIPLE_ITEM is two ULONGs (8 bytes), so the rate list takes the other 32.
        constexpr ULONG kListBytes = sizeof(KSMULTIPLE_ITEM) + sizeof(SupportedFrameRates_VGA);
        static_assert(kListBytes == 40);
        STREAM_PROPERTY_DESCRIPTOR* descriptor = Descriptor(srb);
        // An output size of 0 is a size query; AnswerGet keeps the 40-byte count it reports with
        // STATUS_BUFFER_OVERFLOW.
        if (descriptor->PropertyOutputSize == 0) {
            srb->ActualBytesTransferred = kListBytes;
            return STATUS_BUFFER_OVERFLOW;
        }
        if (descriptor->PropertyOutputSize < kListBytes || descriptor->PropertyInfo == nullptr)
            return STATUS_BUFFER_TOO_SMALL;
        auto* out = static_cast<UCHAR*>(descriptor->PropertyInfo);
        const KSMULTIPLE_ITEM item = {kListBytes, kFrameRateCount};
        std::memcpy(out, &item, sizeof(item));
        // Every size gets the same list.
        std::memcpy(out + sizeof(item), SupportedFrameRates_VGA, sizeof(SupportedFrameRates_VGA));
        srb->ActualBytesTransferred = kListBytes;
        return STATUS_SUCCESS;
    }
    default: return STATUS_NOT_IMPLEMENTED;
    }
}

long CPropertyProcess::adapterSetVideoControlProperty(HW_STREAM_REQUEST_BLOCK* srb)
{
    // Only the mode is stored; other ids are accepted without effect.
    if (PropertyId(srb) == KSPROPERTY_VIDEOCONTROL_MODE) {
        auto* mode = Data<KSPROPERTY_VIDEOCONTROL_MODE_S>(srb);
        if (mode == nullptr) return STATUS_BUFFER_TOO_SMALL;
        videoControlMode = mode->Mode;
    }
    return STATUS_SUCCESS;
}

long CPropertyProcess::adapterGetCustomProperty(HW_STREAM_REQUEST_BLOCK* srb)
{
    auto* value = Data<KSPROPERTY_VALUE_S>(srb);
    if (value == nullptr) return STATUS_BUFFER_TOO_SMALL;
    // The custom id indexes this list directly: id 0 reads the flicker setting and id 4 the speed
    // mode. Id 5 and above are not implemented.
    static constexpr int kEntries[] = {property::kFlickerSetting, property::kNightMode, property::kMirror,
                                       property::kExpandImageMode, property::kSpeedMode};
    const ULONG id = PropertyId(srb);
    if (id >= sizeof(kEntries) / sizeof(kEntries[0])) return STATUS_NOT_IMPLEMENTED;
    ClearValue(value);
    value->Value = propertyArray[kEntries[id]];
    srb->ActualBytesTransferred = kValuePropertyBytes;
    return STATUS_SUCCESS;
}

long CPropertyProcess::adapterSetCustomProperty(HW_STREAM_REQUEST_BLOCK* srb)
{
    auto* value = Data<KSPROPERTY_VALUE_S>(srb);
    if (value == nullptr) return STATUS_BUFFER_TOO_SMALL;
    FBPROC* fbproc = Coordinator(devExt);
    switch (PropertyId(srb)) {
    case KSPROPERTY_CUSTOM_FLICKER:
        // Only 50 and 60 are kept; any other value, 55 for example, becomes 60.
        propertyArray[property::kFlickerSetting] = value->Value == 50 || value->Value == 60 ? value->Value : 60;
        if (fbproc != nullptr) fbproc->SetParameter_Advanced_Flicker();
        return STATUS_SUCCESS;
    case KSPROPERTY_CUSTOM_NIGHTMODE: {
        // Only bit 0 counts, so 3 means on. A value equal to the current one returns before
        // anything changes, so brightness and contrast are swapped only on a real change.
        const LONG night = value->Value & 1;
        if (night == propertyArray[property::kNightMode]) return STATUS_SUCCESS;
        propertyArray[property::kNightMode] = night;
        // On loads the Second pair and off the First pair, into both these fields and
        // propertyArray.
        Brightness = night != 0 ? SecondBrightness : FirstBrightness;
        Contrast = night != 0 ? SecondContrast : FirstContrast;
        propertyArray[property::kBrightness] = Brightness;
        propertyArray[property::kContrast] = Contrast;
        return fbproc != nullptr ? fbproc->SetParameter_Color() : STATUS_SUCCESS;
    }
    // Only bit 0 of the value is kept.
    case KSPROPERTY_CUSTOM_MIRROR: propertyArray[property::kMirror] = value->Value & 1; return STATUS_SUCCESS;
    case KSPROPERTY_CUSTOM_EXPANDIMAGEMODE:
        // Two bits are kept, giving 0 to 3.
        propertyArray[property::kExpandImageMode] = value->Value & 3;
        return STATUS_SUCCESS;
    case KSPROPERTY_CUSTOM_SPEEDMODE: {
        // Non-null here, because SetDeviceProperty refuses the request earlier without a USB
        // object.
        USBDEV* usbdev = devExt->usbdev;
        // Only while streaming runs: the data channel restarts with the new value. Otherwise
        // the value is not kept.
        if (usbdev->ioIrp == nullptr || ReadShared(usbdev->ioIrp->videoState) != kPoolRunning ||
            !usbdev->buffersAllocated) {
            return STATUS_SUCCESS;
        }
        usbdev->speedModeChanging = 1;
        // A snapshot poll in progress finishes before the channel stops; none starts during the
        // restart (speedModeChanging keeps it out). The channel is given back before the start,
        // whose camera programming takes it again.
        const bool channel = usbdev->TakeCommandChannel();
        usbdev->StopHWData();
        if (channel) usbdev->ReleaseCommandChannel();
        // Stored between the stop and the restart, after the stop has completed.
        propertyArray[property::kSpeedMode] = value->Value;
        const NTSTATUS status = usbdev->StartHWData();
        // The changing mark is cleared whatever StartHWData returns, and its status becomes the
        // request's.
        usbdev->speedModeChanging = 0;
        return status;
    }
    default: return STATUS_SUCCESS;
    }
}

long CPropertyProcess::GetStreamProperty(HW_STREAM_REQUEST_BLOCK* srb)
{
    STREAM_PROPERTY_DESCRIPTOR* descriptor = Descriptor(srb);
    if (descriptor == nullptr || descriptor->Property == nullptr) return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(descriptor->Property->Set, KSPROPSETID_Connection)) return videoStreamGetConnectionProperty(srb);
    if (IsEqualGUID(descriptor->Property->Set, PROPSETID_VIDEOCONTROL_DROPPEDFRAMES)) {
        return videoStreamGetDroppedFramesProperty(srb);
    }
    return STATUS_NOT_IMPLEMENTED;
}

long CPropertyProcess::SetStreamProperty(HW_STREAM_REQUEST_BLOCK*, int*)
{
    // No stream property can be set.
    return STATUS_NOT_IMPLEMENTED;
}

long CPropertyProcess::videoStreamGetConnectionProperty(HW_STREAM_REQUEST_BLOCK* srb)
{
    // Any connection get clears the dropped-frames mode in both objects, whatever its id; a
    // dropped-frames get sets it.
    if (devExt->fbproc != nullptr) devExt->fbproc->droppedFramesMode = 0;
    if (devExt->aps != nullptr) devExt->aps->droppedFramesFlag = 0;
    if (PropertyId(srb) != KSPROPERTY_CONNECTION_ALLOCATORFRAMING) return STATUS_NOT_IMPLEMENTED;
    KS_VIDEOINFOHEADER* format =
        devExt->cvstream != nullptr ? devExt->cvstream->GetOpenedStreamVideoInfoHeader() : nullptr;
    if (format == nullptr) return STATUS_INVALID_PARAMETER;
    auto* framing = Data<KSALLOCATOR_FRAMING>(srb);
    if (framing == nullptr) return STATUS_BUFFER_TOO_SMALL;
    // Preferences only, in-place modifier, system memory.
    *framing = {0x80000003, 1, 1, format->bmiHeader.biSizeImage, 0, 0};
    srb->ActualBytesTransferred = sizeof(*framing);
    return STATUS_SUCCESS;
}

long CPropertyProcess::videoStreamGetDroppedFramesProperty(HW_STREAM_REQUEST_BLOCK* srb)
{
    if (devExt->fbproc != nullptr) devExt->fbproc->droppedFramesMode = 1;
    if (devExt->aps != nullptr) devExt->aps->droppedFramesFlag = 1;
    if (PropertyId(srb) != KSPROPERTY_DROPPEDFRAMES_CURRENT) return STATUS_NOT_IMPLEMENTED;
    KS_VIDEOINFOHEADER* format =
        devExt->cvstream != nullptr ? devExt->cvstream->GetOpenedStreamVideoInfoHeader() : nullptr;
    if (format == nullptr) return STATUS_INVALID_PARAMETER;
    auto* dropped = Data<KSPROPERTY_DROPPEDFRAMES_CURRENT_S>(srb);
    if (dropped == nullptr) return STATUS_BUFFER_TOO_SMALL;
    USBDEV* usb = devExt->usbdev;
    // Without a USB object both counts report 0; the average size is always the opened format's
    // full image size.
    dropped->PictureNumber = usb != nullptr ? usb->lastPictureNumber : 0;
    dropped->DropCount = usb != nullptr ? usb->dropTotal : 0;
    dropped->AverageFrameSize = format->bmiHeader.biSizeImage;
    srb->ActualBytesTransferred = sizeof(*dropped);
    return STATUS_SUCCESS;
}
