// Camera settings by name: the ranges come from the driver's range records, and values outside
// them (or off the step, or not numbers) are refused with a message naming the range.
#include "capture_client/property_catalogue.h"

#include <gtest/gtest.h>

#include "driver/property_sets.h"

namespace {

// The driver's own table of property sets and its count, as a span; the tests look up range
// records here, not in a copy.
std::span<const KSPROPERTY_SET> DriverSets()
{
    return {DevicePropertySetsTable, kDevicePropertySets};
}

TEST(PropertyCatalogue, EveryNamedSettingHasTheDriversRange)
{
    struct Case {
        const char* name;
        LONG minimum, maximum;
        ULONG step;
    };
    // Expected minimum, maximum and step for each named setting; flicker is the one with a step of
    // 10, so 50, 60 and 70 are its only accepted values.
    const Case cases[] = {{"brightness", 0, 240, 1},    {"contrast", 1000, 1500, 1}, {"hue", 0, 360, 1},
                          {"saturation", 0, 1999, 1},   {"sharpness", 0, 999, 1},    {"gamma", 500, 1000, 1},
                          {"white-balance", 0, 100, 1}, {"exposure", 0, 100, 1},     {"flicker", 50, 70, 10},
                          {"night-mode", 0, 1, 1},      {"mirror", 0, 1, 1},         {"expand", 0, 2, 1},
                          {"speed-mode", 0, 1, 1}};
    // The counts must match, so a setting added to the catalogue without a row here fails the
    // test.
    ASSERT_EQ(capture::NamedProperties().size(), std::size(cases));
    for (const Case& c : cases) {
        const capture::NamedProperty* property = capture::FindProperty(c.name);
        ASSERT_NE(property, nullptr) << c.name;
        // The range is found through the property's set and id, so a wrong id in the catalogue
        // shows up as a wrong or missing range.
        const auto range = capture::FindRange(DriverSets(), *property->set, property->id);
        ASSERT_TRUE(range) << c.name;
        EXPECT_EQ(range->minimum, c.minimum) << c.name;
        EXPECT_EQ(range->maximum, c.maximum) << c.name;
        EXPECT_EQ(range->step, c.step) << c.name;
        EXPECT_TRUE(range->defaultValue) << c.name;
    }
}

TEST(PropertyCatalogue, ParsesValuesInsideTheRange)
{
    struct Case {
        const char* text;
        const char* name;
        LONG value;
        bool automatic;
    };
    // Only white-balance takes "auto": automatic is set and the value is 0; "hue=-0" shows a sign
    // is read and the result, 0, is in range.
    const Case cases[] = {{"brightness=0", "brightness", 0, false},
                          {"brightness=240", "brightness", 240, false},
                          {"gamma=500", "gamma", 500, false},
                          {"flicker=50", "flicker", 50, false},
                          {"flicker=60", "flicker", 60, false},
                          {"white-balance=auto", "white-balance", 0, true},
                          {"white-balance=30", "white-balance", 30, false},
                          {"hue=-0", "hue", 0, false}};
    for (const Case& c : cases) {
        capture::PropertySetting setting;
        std::string error;
        ASSERT_TRUE(capture::ParseSetting(c.text, DriverSets(), setting, error)) << c.text << ": " << error;
        EXPECT_STREQ(setting.property->name, c.name);
        EXPECT_EQ(setting.value, c.value) << c.text;
        EXPECT_EQ(setting.automatic, c.automatic) << c.text;
    }
}

TEST(PropertyCatalogue, RefusesWithAMessageThatSaysWhy)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // flicker=55 lies between 50 and 70 but off the step of 10, and only then does the message add
    // the step; 99999999999 does not fit a LONG, so it is reported as not a whole number rather
    // than out of range; "brightness=auto" is refused because brightness has no automatic mode,
    // which is why only white-balance's message mentions 'auto'; text without '=' gets the
    // name=value hint.
    const Case cases[] = {
        {"brightness=241", "brightness: 241 is out of range; the range is 0..240"},
        {"gamma=499", "gamma: 499 is out of range; the range is 500..1000"},
        {"brightness=-1", "brightness: -1 is out of range; the range is 0..240"},
        {"flicker=55", "flicker: 55 is out of range; the range is 50..70 in steps of 10"},
        {"expand=3", "expand: 3 is out of range; the range is 0..2"},
        {"exposure=abc", "exposure: 'abc' is not a whole number; the range is 0..100"},
        {"exposure=5x", "exposure: '5x' is not a whole number; the range is 0..100"},
        {"exposure=", "exposure: '' is not a whole number; the range is 0..100"},
        {"contrast=99999999999", "contrast: '99999999999' is not a whole number; the range is 1000..1500"},
        {"brightness=auto", "brightness: 'auto' is not a whole number; the range is 0..240"},
        {"white-balance=on", "white-balance: 'on' is not a whole number or 'auto'; the range is 0..100"},
        {"brightness", "'brightness': write a setting as name=value, e.g. brightness=150"},
    };
    for (const Case& c : cases) {
        capture::PropertySetting setting;
        std::string error;
        EXPECT_FALSE(capture::ParseSetting(c.text, DriverSets(), setting, error)) << c.text;
        EXPECT_EQ(error, c.message);
    }
    capture::PropertySetting setting;
    std::string error;
    // An unknown name is refused, and the message lists the known names; the last one, speed-mode,
    // is checked to show that the whole list is there.
    EXPECT_FALSE(capture::ParseSetting("colour=1", DriverSets(), setting, error));
    EXPECT_NE(error.find("unknown setting 'colour'"), std::string::npos) << error;
    EXPECT_NE(error.find("speed-mode"), std::string::npos) << "the message lists the names";
    // With no property sets there is no range record, so even a known name with an in-range value
    // is refused.
    EXPECT_FALSE(capture::ParseSetting("brightness=100", {}, setting, error)) << "no range record, no setting";
}

}  // namespace
