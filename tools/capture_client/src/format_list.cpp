// Stream information, frame-rate list and data intersection requests.
#include "capture_client/format_list.h"

#include <cstdio>
#include <cstring>

#include "driver/port_contract.h"

namespace capture {

NTSTATUS DescribeDevice(DriverLink& link, DeviceDescription& description)
{
    return link.StreamInfo(description);
}

NTSTATUS ListFrameRates(DriverLink& link, const VideoFormat& format, std::vector<LONGLONG>& intervals)
{
    KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S property{};
    property.Property = {PROPSETID_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_FRAME_RATES, KSPROPERTY_TYPE_GET};
    // The request names the format's size; the reply is a KSMULTIPLE_ITEM header followed by up to
    // 16 intervals.
    property.Dimensions = {format.width, format.height};
    alignas(8) UCHAR list[sizeof(KSMULTIPLE_ITEM) + 16 * sizeof(LONGLONG)]{};
    ULONG returned = 0;
    const NTSTATUS status =
        link.Property(SRB_GET_DEVICE_PROPERTY, {reinterpret_cast<const std::uint8_t*>(&property), sizeof property},
                      {list, sizeof list}, returned);
    if (!NT_SUCCESS(status)) return status;
    KSMULTIPLE_ITEM item{};
    std::memcpy(&item, list, sizeof(item));
    const std::size_t room = (sizeof(list) - sizeof(item)) / sizeof(LONGLONG);
    // The reply is trusted only when its header is consistent with the buffer. For example, Count
    // 3 needs Count at most 16 and Size at least 8 + 3 × 8 = 32 bytes. `returned` is not
    // consulted, and `intervals` is left unchanged on failure.
    if (item.Size < sizeof(item) || item.Count > room || item.Size < sizeof(item) + item.Count * sizeof(LONGLONG)) {
        return STATUS_NO_MATCH;
    }
    intervals.assign(item.Count, 0);
    std::memcpy(intervals.data(), list + sizeof(item), item.Count * sizeof(LONGLONG));
    return STATUS_SUCCESS;
}

std::vector<LONGLONG> IntervalsInRange(const VideoFormat& format, const std::vector<LONGLONG>& intervals)
{
    std::vector<LONGLONG> allowed;
    for (LONGLONG interval : intervals) {
        // Both bounds are inclusive. With a range of 333333..1000000, an interval of 333333 is
        // kept and 200000 is dropped.
        if (interval >= format.minFrameInterval && interval <= format.maxFrameInterval) allowed.push_back(interval);
    }
    return allowed;
}

NTSTATUS NegotiateFormat(DriverLink& link, const VideoFormat& format, KS_DATAFORMAT_VIDEOINFOHEADER& result)
{
    alignas(8) std::uint8_t buffer[sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)]{};
    ULONG returned = 0;
    const NTSTATUS status = link.Intersect(format.range, buffer, returned);
    if (!NT_SUCCESS(status)) return status;
    // `result` is written only when the driver returned exactly one KS_DATAFORMAT_VIDEOINFOHEADER.
    if (returned != sizeof(result)) return STATUS_NO_MATCH;
    std::memcpy(&result, buffer, sizeof(result));
    return STATUS_SUCCESS;
}

const VideoFormat* FindFormat(const DeviceDescription& description, int width, int height)
{
    for (const VideoFormat& format : description.formats) {
        if (format.width == width && format.height == height) return &format;
    }
    return nullptr;
}

bool ParseSize(const std::string& text, int& width, int& height)
{
    int w = 0, h = 0, used = 0;
    // %5d takes at most five digits for each side, and %n must reach the end of the text, so
    // "640x480" gives 640 and 480 while "640x480p" fails.
    if (std::sscanf(text.c_str(), "%5dx%5d%n", &w, &h, &used) != 2 || used != static_cast<int>(text.size()))
        return false;
    // A zero or negative side is rejected; width and height change only on success.
    if (w <= 0 || h <= 0) return false;
    width = w;
    height = h;
    return true;
}

}  // namespace capture
