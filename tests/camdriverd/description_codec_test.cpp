// The stream description crosses the capture socket whole, and a damaged one is refused.
#include <gtest/gtest.h>

#include <cstring>

#include "capture_client/description_codec.h"
#include "capture_client/property_catalogue.h"
#include "driver/port_contract.h"

namespace {

// A description with one format and one set of two items: one with a range and default, one bare.
struct Sample {
    // Step 5, a reserved zero, then the bounds -10 to 90; the round-trip test expects FindRange to
    // give back exactly these three numbers after decoding.
    KSPROPERTY_STEPPING_LONG stepping{5, 0, -10, 90};
    LONG defaultValue = 40;
    // Item 7's two member lists: a ranges list holding the one stepping, and a values list flagged
    // as default holding the 40, which is where FindRange's defaultValue of 40 comes from.
    KSPROPERTY_MEMBERSLIST lists[2] = {
        {{KSPROPERTY_MEMBER_RANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0}, &stepping},
        {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &defaultValue}};
    KSPROPERTY_VALUES values{{}, 2, lists};
    // Item 7 points at the values above; item 8 has none, so after decoding FindRange must find no
    // range for it.
    KSPROPERTY_ITEM items[2] = {{7, TRUE, 0, 0, TRUE, &values, 0, nullptr, nullptr, 0},
                                {8, TRUE, 0, 0, FALSE, nullptr, 0, nullptr, nullptr, 0}};
    KSPROPERTY_SET set{&PROPSETID_VIDPROCAMP, 2, items, 0, nullptr};
    capture::DeviceDescription description;
    Sample()
    {
        KS_DATARANGE_VIDEO range{};
        range.VideoInfoHeader.bmiHeader.biWidth = 320;
        range.VideoInfoHeader.bmiHeader.biHeight = 240;
        // 230400 equals 320 × 240 × 3; the test expects it back unchanged as imageSize.
        range.VideoInfoHeader.bmiHeader.biSizeImage = 230400;
        range.ConfigCaps.MinFrameInterval = 500000;
        description.formats.push_back(capture::FormatOfRange(range));
        // The description, the lists and the items all point into this object's own members, so a
        // Sample is used where it was built and never copied.
        description.propertySets = &set;
        description.propertySetCount = 1;
    }
};

TEST(DescriptionCodec, RoundTripKeepsFormatsRangesAndDefaults)
{
    Sample sample;
    const std::vector<std::uint8_t> bytes = capture::EncodeDescription(sample.description);
    capture::DeviceDescription decoded;
    ASSERT_TRUE(capture::DecodeDescription(bytes, decoded));
    ASSERT_EQ(decoded.formats.size(), 1u);
    EXPECT_EQ(decoded.formats[0].width, 320);
    EXPECT_EQ(decoded.formats[0].imageSize, 230400u);
    EXPECT_EQ(decoded.formats[0].minFrameInterval, 500000);
    ASSERT_EQ(decoded.propertySetCount, 1u);
    const std::span<const KSPROPERTY_SET> sets(decoded.propertySets, decoded.propertySetCount);
    const auto range = capture::FindRange(sets, PROPSETID_VIDPROCAMP, 7);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->minimum, -10);
    EXPECT_EQ(range->maximum, 90);
    EXPECT_EQ(range->step, 5u);
    EXPECT_EQ(range->defaultValue, 40);
    EXPECT_FALSE(capture::FindRange(sets, PROPSETID_VIDPROCAMP, 8)) << "an item without values has no range";
}

TEST(DescriptionCodec, DamagedDescriptionsAreRefused)
{
    Sample sample;
    const std::vector<std::uint8_t> bytes = capture::EncodeDescription(sample.description);
    capture::DeviceDescription untouched;
    // Every proper prefix, the empty one included, must be refused.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(capture::DecodeDescription({bytes.data(), cut}, untouched)) << "cut at " << cut;
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(capture::DecodeDescription(longer, untouched)) << "trailing bytes";
    std::vector<std::uint8_t> many = bytes;
    // Overwrites the first four bytes with one more than kMaxDescribedFormats, so the decoder has
    // to refuse on the count alone.
    const std::uint32_t formats = capture::kMaxDescribedFormats + 1;
    std::memcpy(many.data(), &formats, sizeof formats);
    EXPECT_FALSE(capture::DecodeDescription(many, untouched)) << "too many formats";
    std::vector<std::uint8_t> flags = bytes;
    // The test takes the last item as the encoding's final 28 bytes with its flags 4 bytes in;
    // 0x80 sets a bit the decoder does not know.
    flags[bytes.size() - 28 + 4] = 0x80;  // the last item's flags
    EXPECT_FALSE(capture::DecodeDescription(flags, untouched)) << "unknown item flags";
    // None of the refused decodes left a format in the output.
    EXPECT_TRUE(untouched.formats.empty());
}

}  // namespace
