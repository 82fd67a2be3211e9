// The SPA params of the bridge's node: EnumFormat objects, Buffers and Meta for a chosen format,
// PropInfo and Props of the picture controls, and the reading of a Props object a client sets.
#pragma once

#include <spa/pod/builder.h>
#include <spa/pod/pod.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "camera_info.h"
#include "video_output.h"

namespace campipewire {

// The frame rate of a frame interval: whole frames per second when it is one, else exact.
spa_fraction RateOfInterval(LONGLONG interval);
// The offered interval nearest to a frame rate (the default one for a rate of 0).
LONGLONG IntervalOfRate(const OfferedSize& size, spa_fraction rate);

// One EnumFormat object per (format, size): fixed format, fixed size, the size's frame rates as
// an enumeration led by its default.
std::vector<const spa_pod*> BuildEnumFormats(spa_pod_builder& builder, const std::vector<OfferedSize>& sizes);
const spa_pod* BuildBuffers(spa_pod_builder& builder, PixelFormat format, int width, int height);
const spa_pod* BuildHeaderMeta(spa_pod_builder& builder);
// One PropInfo object per control: its integer range and default as the driver announces them.
std::vector<const spa_pod*> BuildPropInfo(spa_pod_builder& builder, const std::vector<Control>& controls);
// One Props object with every control's value.
const spa_pod* BuildProps(spa_pod_builder& builder, const std::vector<Control>& controls);

// The values of published controls a Props object sets (Int, or Long/Float/Double in Int's
// range); anything else in it is left alone. Empty for a pod that is no Props object.
std::vector<ControlChange> ReadPropsChange(const spa_pod* pod, const std::vector<Control>& controls);

// The format a consumer fixed, when it is one we offer.
struct ChosenFormat {
    PixelFormat format;
    int width;
    int height;
    spa_fraction rate;
};
std::optional<ChosenFormat> ReadFormat(const spa_pod* pod);

}  // namespace campipewire
