// Params built with SPA's pod builder; Props read with its typed accessors, every value checked.
#include "node_params.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/param.h>
#include <spa/param/props.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "controls.h"

namespace campipewire {
namespace {

// Intervals and presentation times count 100-ns units, so one second is this many.
constexpr LONGLONG kHundredNsPerSecond = 10'000'000;
// Buffers between the bridge and its consumers: enough for a frame in flight at each end.
constexpr int kBufferCount = 4, kMinBuffers = 2, kMaxBuffers = 8;

const char* DescriptionOf(std::uint32_t spaId)
{
    for (const ControlName& name : PublishedControls()) {
        if (name.spaId == spaId) return name.description;
    }
    // An unknown id gets an empty description.
    return "";
}

// Accepts an int, a long that fits in 32 bits, or a finite float or double in range, rounded to
// the nearest integer (2.5 becomes 3). Any other value gives nullopt, and the caller drops it.
std::optional<LONG> IntValue(const spa_pod* pod)
{
    int32_t i = 0;
    int64_t l = 0;
    double d = 0;
    float f = 0;
    if (spa_pod_get_int(pod, &i) == 0) return i;
    if (spa_pod_get_long(pod, &l) == 0 && l >= INT32_MIN && l <= INT32_MAX) return static_cast<LONG>(l);
    if (spa_pod_get_float(pod, &f) == 0)
        d = f;
    else if (spa_pod_get_double(pod, &d) != 0)
        return std::nullopt;
    if (!std::isfinite(d) || d < INT32_MIN || d > INT32_MAX) return std::nullopt;
    return static_cast<LONG>(std::lround(d));
}

}  // namespace

spa_fraction RateOfInterval(LONGLONG interval)
{
    // A zero or negative interval gives the rate 0/1.
    if (interval <= 0) return {0, 1};
    const double fps = static_cast<double>(kHundredNsPerSecond) / static_cast<double>(interval);
    const long whole = std::lround(fps);
    // Rates within 0.01 of a whole number are snapped to it: 333333 gives 30.00003 fps and becomes
    // 30/1.
    if (whole > 0 && std::abs(fps - static_cast<double>(whole)) < 0.01) return {static_cast<uint32_t>(whole), 1};
    const LONGLONG divisor = std::gcd(kHundredNsPerSecond, interval);
    // Otherwise the exact rate is reduced by the gcd: 3000000 gives gcd 1000000 and the rate 10/3.
    return {static_cast<uint32_t>(kHundredNsPerSecond / divisor), static_cast<uint32_t>(interval / divisor)};
}

LONGLONG IntervalOfRate(const OfferedSize& size, spa_fraction rate)
{
    // A zero numerator or denominator falls back to the size's default interval.
    if (rate.num == 0 || rate.denom == 0) return size.defaultInterval;
    const double wanted = static_cast<double>(kHundredNsPerSecond) * rate.denom / rate.num;
    LONGLONG best = size.defaultInterval;
    for (LONGLONG interval : size.intervals) {
        // The strict comparison keeps the default, or the earlier interval, on a tie. For 30/1 the
        // target is 333333.3, so 333333 beats 666666.
        if (std::abs(static_cast<double>(interval) - wanted) < std::abs(static_cast<double>(best) - wanted)) {
            best = interval;
        }
    }
    return best;
}

std::vector<const spa_pod*> BuildEnumFormats(spa_pod_builder& builder, const std::vector<OfferedSize>& sizes)
{
    std::vector<const spa_pod*> params;
    for (const OfferedSize& size : sizes) {
        // Every size is offered in every pixel format, one EnumFormat object for each pair.
        for (PixelFormat format : kPixelFormats) {
            spa_pod_frame object{}, choice{};
            const spa_rectangle dimensions{static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)};
            spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
            spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                                SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                                SPA_POD_Id(SpaVideoFormat(format)), SPA_FORMAT_VIDEO_size,
                                SPA_POD_Rectangle(&dimensions), 0);
            spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
            spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
            // An enumeration's first value is its default.
            const spa_fraction preferred = RateOfInterval(size.defaultInterval);
            // The default is written first, so it repeats when it is also among the listed
            // intervals.
            spa_pod_builder_fraction(&builder, preferred.num, preferred.denom);
            for (LONGLONG interval : size.intervals) {
                const spa_fraction rate = RateOfInterval(interval);
                spa_pod_builder_fraction(&builder, rate.num, rate.denom);
            }
            spa_pod_builder_pop(&builder, &choice);
            // The returned pods point into the builder's buffer and are valid only as long as that
            // buffer is.
            params.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object)));
        }
    }
    return params;
}

const spa_pod* BuildBuffers(spa_pod_builder& builder, PixelFormat format, int width, int height)
{
    // Asks for 4 buffers and accepts 2 to 8. Each buffer is one block that holds a whole frame at
    // the format's stride, in either MemPtr or MemFd memory.
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(kBufferCount, kMinBuffers, kMaxBuffers), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(FrameBytes(format, width, height))),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(Stride(format, width)), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
}

const spa_pod* BuildHeaderMeta(spa_pod_builder& builder)
{
    // Reserves room for a header meta in each buffer.
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
}

std::vector<const spa_pod*> BuildPropInfo(spa_pod_builder& builder, const std::vector<Control>& controls)
{
    std::vector<const spa_pod*> params;
    for (const Control& control : controls) {
        const capture::PropertyRange& range = control.range;
        // The driver's default is preferred, and the current value is used only when the driver
        // gives none.
        const LONG preferred = range.defaultValue.value_or(control.value);
        spa_pod_frame object{};
        spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_PropInfo, SPA_PARAM_PropInfo);
        spa_pod_builder_add(&builder, SPA_PROP_INFO_id, SPA_POD_Id(control.spaId), SPA_PROP_INFO_description,
                            SPA_POD_String(DescriptionOf(control.spaId)), 0);
        // A step above 1 is published as a stepped choice; a step of 0 or 1 as a plain range.
        if (range.step > 1) {
            spa_pod_builder_add(
                &builder, SPA_PROP_INFO_type,
                SPA_POD_CHOICE_STEP_Int(preferred, range.minimum, range.maximum, static_cast<int32_t>(range.step)), 0);
        } else {
            spa_pod_builder_add(&builder, SPA_PROP_INFO_type,
                                SPA_POD_CHOICE_RANGE_Int(preferred, range.minimum, range.maximum), 0);
        }
        params.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object)));
    }
    return params;
}

const spa_pod* BuildProps(spa_pod_builder& builder, const std::vector<Control>& controls)
{
    spa_pod_frame object{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    for (const Control& control : controls) {
        spa_pod_builder_prop(&builder, control.spaId, 0);
        // Each control's value is written as a 32-bit int under its SPA property id.
        spa_pod_builder_int(&builder, control.value);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

std::vector<ControlChange> ReadPropsChange(const spa_pod* pod, const std::vector<Control>& controls)
{
    std::vector<ControlChange> changes;
    // A null pod or one that is not a Props object gives no changes.
    if (pod == nullptr || !spa_pod_is_object_type(pod, SPA_TYPE_OBJECT_Props)) return changes;
    const auto* object = reinterpret_cast<const spa_pod_object*>(pod);
    const spa_pod_prop* prop = nullptr;
    SPA_POD_OBJECT_FOREACH(object, prop)
    {
        for (const Control& control : controls) {
            if (control.spaId != prop->key) continue;
            // Unpublished keys and values IntValue cannot read are dropped. Repeated keys are kept
            // in order, so ChangeControls applies the last one last.
            if (const std::optional<LONG> value = IntValue(&prop->value)) changes.push_back({prop->key, *value});
        }
    }
    return changes;
}

std::optional<ChosenFormat> ReadFormat(const spa_pod* pod)
{
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (pod == nullptr || spa_format_parse(pod, &mediaType, &mediaSubtype) < 0) return std::nullopt;
    // Only raw video is accepted; any other media type or subtype gives nullopt.
    if (mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) return std::nullopt;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(pod, &info) < 0) return std::nullopt;
    const std::optional<PixelFormat> format = FromSpaVideoFormat(info.format);
    // Rejects pixel formats the bridge does not know, and sizes of 0 or above 4096 on either side.
    if (!format || info.size.width == 0 || info.size.height == 0 || info.size.width > 4096 || info.size.height > 4096) {
        return std::nullopt;
    }
    return ChosenFormat{*format, static_cast<int>(info.size.width), static_cast<int>(info.size.height), info.framerate};
}

}  // namespace campipewire
