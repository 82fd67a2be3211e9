// The node's params as a PipeWire client reads them back, and Props objects as clients send them.
#include <gtest/gtest.h>

#include <spa/param/format-utils.h>
#include <spa/param/props.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <set>
#include <tuple>
#include <vector>

#include "capture_client/property_catalogue.h"
#include "node_params.h"

namespace campipewire {
namespace {

// Each entry is width, height, default interval and the listed intervals, in 100 ns units. For
// example, 10000000 / 666667 ≈ 15 fps and 10000000 / 550000 ≈ 18.18 fps.
std::vector<OfferedSize> Sizes()
{
    // 18.18 fps by default at VGA (not a whole rate), whole rates listed.
    return {{640, 480, 550000, {1000000, 666667, 500000}}, {320, 240, 600000, {1000000, 666667}}};
}

// Each range is minimum, maximum, step and default; the value after it is the control's current
// value, which Props must carry. Brightness has step 1 and gamma step 50, so both kinds of choice
// are covered.
std::vector<Control> Controls()
{
    capture::PropertyRange brightness{0, 240, 1, 120};
    capture::PropertyRange gamma{100, 1000, 50, 650};
    return {{SPA_PROP_brightness, capture::FindProperty("brightness"), brightness, 130},
            {SPA_PROP_gamma, capture::FindProperty("gamma"), gamma, 650}};
}

TEST(NodeParams, FrameRatesAreWholeWhereTheyCanBeAndMapBackToTheNearestInterval)
{
    // 10000000 / 666667 is 14.99999, close enough to give the whole rate 15/1.
    EXPECT_EQ(RateOfInterval(666667).num, 15u);
    EXPECT_EQ(RateOfInterval(666667).denom, 1u);
    const spa_fraction odd = RateOfInterval(550000);
    // 550000 gives no whole rate, so the exact fraction is kept: 10000000 / 550000, reduced by
    // 50000, is 200/11.
    EXPECT_EQ(odd.num, 200u);
    EXPECT_EQ(odd.denom, 11u);
    const OfferedSize vga = Sizes()[0];
    EXPECT_EQ(IntervalOfRate(vga, {15, 1}), 666667);
    // 21 fps is 476190 units; the nearest listed interval is 500000 (20 fps).
    EXPECT_EQ(IntervalOfRate(vga, {21, 1}), 500000);
    EXPECT_EQ(IntervalOfRate(vga, {0, 1}), 550000);  // no rate: the default
}

TEST(NodeParams, OneFixedEnumFormatPerFormatAndSizeWithTheSizesRates)
{
    std::vector<std::uint8_t> buffer(8192);
    // The returned pods point into buffer, so buffer must outlive params.
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<uint32_t>(buffer.size()));
    const std::vector<const spa_pod*> params = BuildEnumFormats(builder, Sizes());
    // Three formats times two sizes.
    ASSERT_EQ(params.size(), 6u);
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> seen;
    for (const spa_pod* pod : params) {
        ASSERT_NE(pod, nullptr);
        // The format and the size are fixed values, not choices.
        spa_video_info_raw info{};
        ASSERT_GE(spa_format_video_raw_parse(pod, &info), 0);
        seen.insert({info.format, info.size.width, info.size.height});
        const spa_pod_prop* rate = spa_pod_find_prop(pod, nullptr, SPA_FORMAT_VIDEO_framerate);
        ASSERT_NE(rate, nullptr);
        uint32_t count = 0, choice = 0;
        const spa_pod* values = spa_pod_get_values(&rate->value, &count, &choice);
        EXPECT_EQ(choice, static_cast<uint32_t>(SPA_CHOICE_Enum));
        const auto* first = static_cast<const spa_fraction*>(SPA_POD_BODY_CONST(values));
        // The width alone tells the two offered sizes apart.
        const OfferedSize size = info.size.width == 640 ? Sizes()[0] : Sizes()[1];
        EXPECT_EQ(count, size.intervals.size() + 1);  // the default leads the list
        EXPECT_EQ(first[0].num, RateOfInterval(size.defaultInterval).num);
        // The entry after the default is the first listed interval, 1000000, which is 10 fps for
        // both sizes.
        EXPECT_EQ(first[1].num, 10u);
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_TRUE(seen.count({SPA_VIDEO_FORMAT_I420, 640, 480}));
    EXPECT_TRUE(seen.count({SPA_VIDEO_FORMAT_YUY2, 320, 240}));
    EXPECT_TRUE(seen.count({SPA_VIDEO_FORMAT_BGR, 320, 240}));
}

TEST(NodeParams, PropInfoCarriesTheDriversRangesAndPropsTheValues)
{
    std::vector<std::uint8_t> buffer(4096);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<uint32_t>(buffer.size()));
    const std::vector<Control> controls = Controls();
    const std::vector<const spa_pod*> info = BuildPropInfo(builder, controls);
    ASSERT_EQ(info.size(), 2u);
    for (std::size_t i = 0; i < info.size(); ++i) {
        uint32_t id = 0;
        const spa_pod* type = nullptr;
        ASSERT_EQ(spa_pod_parse_object(info[i], SPA_TYPE_OBJECT_PropInfo, nullptr, SPA_PROP_INFO_id, SPA_POD_Id(&id),
                                       SPA_PROP_INFO_type, SPA_POD_PodChoice(&type)),
                  2);
        EXPECT_EQ(id, controls[i].spaId);
        uint32_t count = 0, choice = 0;
        const spa_pod* values = spa_pod_get_values(type, &count, &choice);
        const auto* ints = static_cast<const int32_t*>(SPA_POD_BODY_CONST(values));
        const capture::PropertyRange& range = controls[i].range;
        // A step above 1 needs a Step choice, which carries the step as a fourth value; step 1 is
        // a plain Range.
        EXPECT_EQ(choice, static_cast<uint32_t>(range.step > 1 ? SPA_CHOICE_Step : SPA_CHOICE_Range));
        EXPECT_EQ(ints[0], *range.defaultValue);
        EXPECT_EQ(ints[1], range.minimum);
        EXPECT_EQ(ints[2], range.maximum);
        if (range.step > 1) {
            EXPECT_EQ(ints[3], static_cast<int32_t>(range.step));
        }
    }
    int32_t brightness = 0, gamma = 0;
    // Props carries each control's current value (130 and 650), not its default.
    ASSERT_EQ(spa_pod_parse_object(BuildProps(builder, controls), SPA_TYPE_OBJECT_Props, nullptr, SPA_PROP_brightness,
                                   SPA_POD_Int(&brightness), SPA_PROP_gamma, SPA_POD_Int(&gamma)),
              2);
    EXPECT_EQ(brightness, 130);
    EXPECT_EQ(gamma, 650);
}

TEST(NodeParams, APropsObjectGivesTheChangesOfPublishedControlsOnly)
{
    std::vector<std::uint8_t> buffer(1024);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<uint32_t>(buffer.size()));
    const auto* props = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props, SPA_PROP_brightness, SPA_POD_Int(200), SPA_PROP_gamma,
        SPA_POD_Float(700.4f), SPA_PROP_volume, SPA_POD_Float(0.5f), SPA_PROP_contrast, SPA_POD_Int(5)));
    // Gamma is sent as the float 700.4 and comes back as the int 700.
    const std::vector<ControlChange> changes = ReadPropsChange(props, Controls());
    ASSERT_EQ(changes.size(), 2u);  // volume is no control, contrast is not published here
    EXPECT_EQ(changes[0].spaId, static_cast<std::uint32_t>(SPA_PROP_brightness));
    EXPECT_EQ(changes[0].value, 200);
    EXPECT_EQ(changes[1].spaId, static_cast<std::uint32_t>(SPA_PROP_gamma));
    EXPECT_EQ(changes[1].value, 700);

    // A value of another type, out of Int's range, and an object that is not Props are ignored.
    const auto* strange = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props, SPA_PROP_brightness,
                                   SPA_POD_String("bright"), SPA_PROP_gamma, SPA_POD_Double(1e12)));
    // Neither value is taken: a string is not a number, and 1e12 does not fit an int32.
    EXPECT_TRUE(ReadPropsChange(strange, Controls()).empty());
    const auto* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video)));
    EXPECT_TRUE(ReadPropsChange(format, Controls()).empty());
    // A null pod gives no changes rather than a failure.
    EXPECT_TRUE(ReadPropsChange(nullptr, Controls()).empty());
}

TEST(NodeParams, AFixedFormatIsReadBackAndOthersRefused)
{
    std::vector<std::uint8_t> buffer(1024);
    // Every build below appends to this same 1024-byte buffer.
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<uint32_t>(buffer.size()));
    spa_video_info_raw info{};
    info.format = SPA_VIDEO_FORMAT_YUY2;
    info.size = {320, 240};
    info.framerate = {15, 1};
    const std::optional<ChosenFormat> chosen =
        ReadFormat(spa_format_video_raw_build(&builder, SPA_PARAM_Format, &info));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->format, PixelFormat::YUY2);
    EXPECT_EQ(chosen->width, 320);
    EXPECT_EQ(chosen->rate.num, 15u);
    // NV12 is not among the published formats, so it is refused.
    info.format = SPA_VIDEO_FORMAT_NV12;
    EXPECT_FALSE(ReadFormat(spa_format_video_raw_build(&builder, SPA_PARAM_Format, &info)));
    info.format = SPA_VIDEO_FORMAT_BGR;
    // A zero width is refused even when the format is a published one.
    info.size = {0, 240};
    EXPECT_FALSE(ReadFormat(spa_format_video_raw_build(&builder, SPA_PARAM_Format, &info)));
}

}  // namespace
}  // namespace campipewire
