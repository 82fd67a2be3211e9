// Stream information, frame-rate list and data intersection requests.
#include "capture_client/format_list.h"

#include <cstdio>
#include <cstring>

#include "driver/port_contract.h"

namespace capture {

NTSTATUS DescribeDevice(EmbeddedHost& host, DeviceDescription& description)
{
    // The driver writes the stream header and one stream information record.
    auto received = std::make_shared<HW_STREAM_DESCRIPTOR>();
    auto request = host.NewDeviceRequest(SRB_GET_STREAM_INFO);
    request->srb.CommandData.StreamBuffer = received.get();
    request->srb.NumberOfBytesToTransfer = sizeof(HW_STREAM_DESCRIPTOR);
    const NTSTATUS status = host.Run(request, kRequestLimit, received);
    if (!NT_SUCCESS(status)) return status;
    const HW_STREAM_DESCRIPTOR descriptor = *received;
    description = {};
    const HW_STREAM_INFORMATION& info = descriptor.StreamInfo;
    if (descriptor.StreamHeader.NumberOfStreams < 1 || info.StreamFormatsArray == nullptr) return STATUS_NO_MATCH;
    for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
        const KS_DATARANGE_VIDEO* range = info.StreamFormatsArray[i];
        if (range == nullptr) continue;
        VideoFormat format;
        format.width = range->VideoInfoHeader.bmiHeader.biWidth;
        format.height = range->VideoInfoHeader.bmiHeader.biHeight;
        format.imageSize = range->VideoInfoHeader.bmiHeader.biSizeImage;
        format.minFrameInterval = range->ConfigCaps.MinFrameInterval;
        format.maxFrameInterval = range->ConfigCaps.MaxFrameInterval;
        format.defaultFrameInterval = range->VideoInfoHeader.AvgTimePerFrame;
        format.range = *range;
        description.formats.push_back(format);
    }
    description.propertySets = descriptor.StreamHeader.DevicePropertiesArray;
    description.propertySetCount = descriptor.StreamHeader.NumDevPropArrayEntries;
    return STATUS_SUCCESS;
}

NTSTATUS ListFrameRates(EmbeddedHost& host, const VideoFormat& format, std::vector<LONGLONG>& intervals)
{
    struct Exchange {
        KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S property{};
        alignas(8) UCHAR list[sizeof(KSMULTIPLE_ITEM) + 16 * sizeof(LONGLONG)]{};
        STREAM_PROPERTY_DESCRIPTOR descriptor{};
    };
    auto exchange = std::make_shared<Exchange>();
    exchange->property.Property = {PROPSETID_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_FRAME_RATES, KSPROPERTY_TYPE_GET};
    exchange->property.Dimensions = {format.width, format.height};
    exchange->descriptor = {&exchange->property.Property, 0, exchange->list, sizeof(exchange->property),
                            sizeof(exchange->list)};
    auto request = host.NewDeviceRequest(SRB_GET_DEVICE_PROPERTY);
    request->srb.CommandData.PropertyInfo = &exchange->descriptor;
    const NTSTATUS status = host.Run(request, kRequestLimit, exchange);
    if (!NT_SUCCESS(status)) return status;
    KSMULTIPLE_ITEM item{};
    std::memcpy(&item, exchange->list, sizeof(item));
    const std::size_t room = (sizeof(exchange->list) - sizeof(item)) / sizeof(LONGLONG);
    if (item.Size < sizeof(item) || item.Count > room || item.Size < sizeof(item) + item.Count * sizeof(LONGLONG)) {
        return STATUS_NO_MATCH;
    }
    intervals.assign(item.Count, 0);
    std::memcpy(intervals.data(), exchange->list + sizeof(item), item.Count * sizeof(LONGLONG));
    return STATUS_SUCCESS;
}

std::vector<LONGLONG> IntervalsInRange(const VideoFormat& format, const std::vector<LONGLONG>& intervals)
{
    std::vector<LONGLONG> allowed;
    for (LONGLONG interval : intervals) {
        if (interval >= format.minFrameInterval && interval <= format.maxFrameInterval) allowed.push_back(interval);
    }
    return allowed;
}

NTSTATUS NegotiateFormat(EmbeddedHost& host, const VideoFormat& format, KS_DATAFORMAT_VIDEOINFOHEADER& result)
{
    struct Exchange {
        KS_DATARANGE_VIDEO range{};
        STREAM_DATA_INTERSECT_INFO info{};
        alignas(8) UCHAR buffer[sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)]{};
    };
    auto exchange = std::make_shared<Exchange>();
    exchange->range = format.range;
    exchange->info = {0, &exchange->range.DataRange, exchange->buffer, sizeof(exchange->buffer)};
    auto request = host.NewDeviceRequest(SRB_GET_DATA_INTERSECTION);
    request->srb.CommandData.IntersectInfo = &exchange->info;
    const NTSTATUS status = host.Run(request, kRequestLimit, exchange);
    if (!NT_SUCCESS(status)) return status;
    if (request->srb.ActualBytesTransferred != sizeof(result)) return STATUS_NO_MATCH;
    std::memcpy(&result, exchange->buffer, sizeof(result));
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
    if (std::sscanf(text.c_str(), "%5dx%5d%n", &w, &h, &used) != 2 || used != static_cast<int>(text.size()))
        return false;
    if (w <= 0 || h <= 0) return false;
    width = w;
    height = h;
    return true;
}

}  // namespace capture
