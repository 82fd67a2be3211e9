// Camera properties and settings persistence: range checks, custom values, "\SW" load and save, "\COLOR" defaults.
#include "driver/property_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/property_sets.h"
#include "driver/setting_defaults.h"
#include "driver/srb_extension.h"
#include "driver/still_device_contract.h"
#include "driver/usbdev.h"
#include "camera/sim_usb_backend.h"
#include "registry/process_registry.h"
#include "registry/rtl_registry.h"
#include "transport_fixture.h"

namespace driver_test {
namespace {

// Absolute path of the "\SW" key that loadSw reads and Close and successful property sets write.
constexpr const char* kSwKey = "\\Registry\\MACHINE\\SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505\\SW";
// The colour key that ReadKeyParameter_Default reads the colour defaults from.
constexpr const char* kColourKey = still_device::kDriverColourKey;

// One directory per test run, removed at exit; each test gets an empty registry file in it.
class RegistryDirectory {
public:
    // mkdtemp replaces the XXXXXX in the buffer in place; if it fails, path_ stays empty and
    // Valid() returns false.
    RegistryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "camdev-props-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // Removes the whole directory and ignores any error. The instance is a function-local static,
    // so this runs at program exit.
    ~RegistryDirectory()
    {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // The counter is incremented before use, so the first store is registry1.db. No name repeats
    // within a run, so each call gives a file that has never been written.
    std::string NextStore() { return path_ + "/registry" + std::to_string(++stores_) + ".db"; }
    bool Valid() const { return !path_.empty(); }

private:
    std::string path_;
    int stores_ = 0;
};

// The directory is created on the first call only. The ASSERT_TRUE returns from this helper, not
// from the calling test, so callers keep running after a failure with the previous store still in
// place.
void UseFreshRegistry()
{
    static RegistryDirectory directory;
    ASSERT_TRUE(directory.Valid());
    // Points the process-wide registry emulation at a new, empty file, so values written by an
    // earlier test or case are not seen.
    camdev::SetRegistryStorePath(directory.NextStore());
}

// Writes a 4-byte REG_DWORD. The assertion failure is fatal to this helper only.
void Write(const char* key, const char* name, LONG value)
{
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, key, name, REG_DWORD, &value, sizeof(value)),
              STATUS_SUCCESS);
}

// Every required "\SW" value, with recognisable contents.
void WriteRequiredSettings(const char* skip = nullptr)
{
    // The Sharpness 300 and Gamma 700 entries act as controls in the range test below: a bad value
    // in another entry must leave them as loaded.
    const std::pair<const char*, LONG> values[] = {{"Brightness", 100},
                                                   {"Sharpness", 300},
                                                   {"Contrast", 1200},
                                                   {"Hue", 10},
                                                   {"Saturation", 1500},
                                                   {"Gamma", 700},
                                                   {"WhiteBalance", 40},
                                                   {"AutoWhiteBalance", 0},
                                                   {"FlickerSetting", 50},
                                                   {"SpeedMode", 0},
                                                   {"Exposure", 60},
                                                   {"BrightnessFlag", 2},
                                                   {"SharpnessFlag", 2},
                                                   {"ContrastFlag", 2},
                                                   {"HueFlag", 2},
                                                   {"SaturationFlag", 2},
                                                   {"GammaFlag", 2},
                                                   {"WhiteBalanceFlag", 2},
                                                   {"ExposureFlag", 2},
                                                   {"FrameTime", 1000},
                                                   {"SWdx", 320},
                                                   {"SWdy", 240},
                                                   {"SWAPSdx", 320},
                                                   {"SWAPSdy", 240},
                                                   {"SWAPSframeSize", 230400}};
    // skip leaves out one required name, which simulates a store where a required value is
    // missing.
    for (const auto& [name, value] : values) {
        if (skip == nullptr || std::string(skip) != name) Write(kSwKey, name, value);
    }
}

// Shared fixture for the globals Brightness, Contrast, Gamma, the First and Second pairs and the
// colour default object. They are process-wide, so each test starts and ends from the same values.
class SettingsPersistence : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseFreshRegistry();
        // Releasing the colour object lets the next ReadKeyParameter_Default read the colour key
        // again; while the object exists, a second read keeps the earlier values.
        ReleaseColorObject_Default();
        Brightness = FirstBrightness = 120;
        Contrast = FirstContrast = 1000;
        // The Second pair (150, 1300) is what night mode switches to, as checked after NightMode 3
        // is loaded.
        SecondBrightness = 150;
        SecondContrast = 1300;
        NightMode = 0;
        Gamma = 650;
    }
    void TearDown() override
    {
        ReleaseColorObject_Default();
        // Puts the First and Second pairs back to 120 and 1000, so later tests in the process do
        // not see this test's night-mode values.
        Brightness = FirstBrightness = SecondBrightness = 120;
        Contrast = FirstContrast = SecondContrast = 1000;
    }
    // p_ is declared after properties_, so it is initialised after it and points into its
    // propertyArray.
    CPropertyProcess properties_{nullptr, 0, 0};
    LONG* p_ = properties_.propertyArray;
};

TEST_F(SettingsPersistence, SavedAtCloseLoadedAtTheNextOpen)
{
    // With no "\SW" key in the fresh store, Open fills every entry with the default values checked
    // below.
    properties_.Open(1);
    EXPECT_EQ(p_[property::kBrightness], 120) << "no \\SW key: defaults";
    EXPECT_EQ(p_[property::kGammaFlag], 3);
    EXPECT_EQ(p_[property::kBrightnessFlag], 0x8003);
    EXPECT_EQ(p_[property::kFrameTime], 3200);
    p_[property::kBrightness] = 200;
    p_[property::kMirror] = 1;
    p_[property::kSWAPSframeSize] = 230400;
    // Close saves the array to "\SW", and a second, separate CPropertyProcess then loads the
    // values back on its own Open.
    properties_.Close();

    CPropertyProcess next(nullptr, 0, 0);
    next.Open(1);
    EXPECT_EQ(next.propertyArray[property::kBrightness], 200);
    EXPECT_EQ(next.propertyArray[property::kMirror], 1);
    EXPECT_EQ(next.propertyArray[property::kSWAPSframeSize], 230400);
    // kAlternatePolicy and kMaxFirstLimit come back at 0 and 1024 whatever was stored, because
    // they are never loaded from the store.
    EXPECT_EQ(next.propertyArray[property::kAlternatePolicy], 0) << "the USB policy entries are never loaded";
    EXPECT_EQ(next.propertyArray[property::kMaxFirstLimit], 1024);
    next.Close();
}

// A stored flicker that is not one of the two mains frequencies falls back to the driver's
// default (60 Hz, or what the colour key's exposure unit makes it).
TEST_F(SettingsPersistence, FlickerOutsideItsListedValuesTakesTheDefault)
{
    struct Case {
        LONG defaultFlicker, stored, loaded;
    };
    // Worked cases: with the default 60, a stored 55 loads as 60; with the default 50, 55 and 0
    // load as 50; a stored 50 or 60 is kept whatever the default is. The same store is reused, and
    // each pass overwrites FlickerSetting.
    for (const Case& c : {Case{60, 55, 60}, Case{50, 55, 50}, Case{50, 0, 50}, Case{60, 50, 50}, Case{50, 60, 60}}) {
        Flicker = c.defaultFlicker;
        WriteRequiredSettings();
        Write(kSwKey, "FlickerSetting", c.stored);
        properties_.loadSw(1, 1);
        EXPECT_EQ(p_[property::kFlickerSetting], c.loaded) << c.stored << " with the default " << c.defaultFlicker;
    }
    // Puts the Flicker global back to 60 for later tests.
    Flicker = 60;
}

TEST_F(SettingsPersistence, MissingOptionalKeepsEntryMissingRequiredTakesDefaults)
{
    WriteRequiredSettings();
    // Mirror is optional: it is not in the written set, so the 1 placed beforehand must survive
    // the load.
    p_[property::kMirror] = 1;
    properties_.loadSw(1, 1);
    EXPECT_EQ(p_[property::kMirror], 1) << "no \"Mirror\": the entry stays";
    EXPECT_EQ(p_[property::kBrightness], 100);
    EXPECT_EQ(p_[property::kGamma], 700);

    UseFreshRegistry();
    // With Gamma, a required value, left out, the load keeps none of the stored values: Brightness
    // drops from 100 to 120 and SWdx takes 640, not 320.
    WriteRequiredSettings("Gamma");
    properties_.loadSw(1, 1);
    EXPECT_EQ(p_[property::kGamma], 650) << "no \"Gamma\": every entry takes its default";
    EXPECT_EQ(p_[property::kBrightness], 120);
    EXPECT_EQ(p_[property::kSWdx], 640);
    EXPECT_EQ(p_[property::kAutoWhiteBalance], 1);
}

// The store is shared with other programs: what it holds is checked before a request or the
// shell sees it. Each bad value falls back to its own default; the good ones stay.
TEST_F(SettingsPersistence, StoredValuesOutsideTheirRangesTakeTheirDefaults)
{
    // Each case starts from a fresh store with the full required set, then overwrites one value.
    // For example, Brightness 241 is one past the 240 that a property set accepts, so it loads as
    // 120.
    const struct {
        const char* name;
        int entry;
        LONG stored;
        LONG expected;
    } cases[] = {
        {"Brightness", property::kBrightness, 241, 120},
        {"Contrast", property::kContrast, 999, 1000},
        {"Hue", property::kHue, -1, 0},
        {"Saturation", property::kSaturation, 2000, 1600},
        {"Sharpness", property::kSharpness, 1000, 200},
        {"Gamma", property::kGamma, 0x7FFFFFFF, 650},
        {"WhiteBalance", property::kWhiteBalance, 101, 50},
        {"AutoWhiteBalance", property::kAutoWhiteBalance, 2, 1},
        {"SpeedMode", property::kSpeedMode, -7, 1},
        {"Mirror", property::kMirror, 5, 0},
        {"ExpandImageMode", property::kExpandImageMode, 4, 0},
        {"Exposure", property::kExposure, 100000, 50},
    };
    for (const auto& c : cases) {
        UseFreshRegistry();
        WriteRequiredSettings();
        Write(kSwKey, c.name, c.stored);
        properties_.loadSw(1, 1);
        EXPECT_EQ(p_[c.entry], c.expected) << c.name << " = " << c.stored;
        // Sharpness is the control for every case except its own, where the expected value is its
        // default of 200.
        if (c.entry != property::kSharpness) {
            EXPECT_EQ(p_[property::kSharpness], 300) << "a good value stays";
        }
        // Gamma is the second control: 700 as written, except in the Gamma case, where the bad
        // value loads as 650.
        EXPECT_EQ(p_[property::kGamma], c.entry == property::kGamma ? 650 : 700);
    }
}

TEST_F(SettingsPersistence, ColourDefaultsOutsideTheirRangesKeepTheirInitialValues)
{
    // Out-of-range values here are Saturation C015 5000, sharpness C021 -3 (chosen by quality V001
    // 2), flicker E008 1000 and brightness U001 400. The in-range ones (Hue 10, Gamma 800,
    // Contrast 1200) are taken.
    const std::pair<const char*, LONG> required[] = {{"V001", 2},    {"C015", 5000}, {"C016", 10},
                                                     {"C020", 111},  {"C021", -3},   {"C022", 800},
                                                     {"E008", 1000}, {"U001", 400},  {"U002", 1200}};
    for (const auto& [name, value] : required) Write(kColourKey, name, value);
    // Each out-of-range colour value keeps the global's prior value: Saturation 1600, Sharpness
    // 200, Flicker 60, Brightness 120.
    ReadKeyParameter_Default();
    EXPECT_EQ(Saturation, 1600);
    EXPECT_EQ(Hue, 10);
    EXPECT_EQ(Sharpness, 200) << "C021 -3";
    EXPECT_EQ(Gamma, 800);
    EXPECT_EQ(Flicker, 60) << "E008 1000 would be 500 Hz";
    // E008 110 is in the range of the exposure unit, but the frequency it gives is not 50 or 60,
    // so Flicker stays 60.
    Write(kColourKey, "E008", 110);
    ReadKeyParameter_Default();
    EXPECT_EQ(Flicker, 60) << "E008 110 would be 55 Hz, no mains frequency";
    EXPECT_EQ(Brightness, 120);
    EXPECT_EQ(FirstBrightness, 120);
    EXPECT_EQ(Contrast, 1200);
    ASSERT_NE(ColorDefaultObject, nullptr);
    // Index 3 of the colour default object carries the brightness default.
    EXPECT_EQ(ColorDefaultObject[3], 120) << "brightness default handed to still-image clients";
    // Restores the globals that this test's colour key changed.
    Contrast = FirstContrast = 1000;
    Hue = 0;
    Gamma = 650;
}

TEST_F(SettingsPersistence, NightModeThreeLoadsOneAndSwitchesTheGlobals)
{
    WriteRequiredSettings();
    // A stored NightMode of 3 loads as 1 and switches the Brightness and Contrast globals to the
    // Second pair. The loaded entries keep 100 from the store.
    Write(kSwKey, "NightMode", 3);
    properties_.loadSw(1, 1);
    EXPECT_EQ(p_[property::kNightMode], 1);
    EXPECT_EQ(Brightness, 150);
    EXPECT_EQ(Contrast, 1300);
    EXPECT_EQ(p_[property::kBrightness], 100) << "the entries keep their loaded values";
}

TEST_F(SettingsPersistence, ColourDefaultsFromTheColourKey)
{
    // Writes the values the colour key requires. withGamma false leaves out C022, which shows what
    // happens to values read after a missing one.
    auto writeRequired = [](LONG quality, bool withGamma) {
        Write(kColourKey, "V001", quality);
        Write(kColourKey, "C015", 1700);
        Write(kColourKey, "C016", 5);
        Write(kColourKey, "C020", 111);
        Write(kColourKey, "C021", 222);
        if (withGamma) Write(kColourKey, "C022", 800);
        Write(kColourKey, "E008", 100);
        Write(kColourKey, "U001", 90);
    };
    writeRequired(2, true);
    // Quality 2 chooses C021 for sharpness. E008 100 gives 50 Hz. U001 90 sets both Brightness and
    // FirstBrightness and fills index 3 of the colour object; index 22 holds the flicker.
    ReadKeyParameter_Default();
    EXPECT_EQ(Sharpness, 222) << "quality 2 takes C021";
    EXPECT_EQ(Flicker, 50) << "E008 100 is 50 Hz";
    EXPECT_EQ(Gamma, 800);
    EXPECT_EQ(Brightness, 90);
    EXPECT_EQ(FirstBrightness, 90);
    ASSERT_NE(ColorDefaultObject, nullptr);
    EXPECT_EQ(ColorDefaultObject[0], 112);
    EXPECT_EQ(ColorDefaultObject[3], 90) << "brightness default";
    EXPECT_EQ(ColorDefaultObject[22], 50) << "flicker default";

    // Changing V001 without releasing the object has no effect until ReleaseColorObject_Default;
    // after the release, quality 3 chooses C020 (111).
    Write(kColourKey, "V001", 3);
    ReadKeyParameter_Default();
    EXPECT_EQ(Sharpness, 222) << "read once per device start";
    ReleaseColorObject_Default();
    ReadKeyParameter_Default();
    EXPECT_EQ(Sharpness, 111) << "quality 3 takes C020";

    ReleaseColorObject_Default();
    UseFreshRegistry();
    // Brightness is reset because the earlier reads set it to 90. Without C022, the loads from
    // that point on do not happen, so U001 90 is not applied and Brightness stays 120.
    Brightness = 120;
    writeRequired(2, false);
    ReadKeyParameter_Default();
    EXPECT_EQ(Hue, 0);
    EXPECT_EQ(Saturation, 1600);
    EXPECT_EQ(Sharpness, 200);
    EXPECT_EQ(Gamma, 650);
    // CompressionQuality at 50 shows that the missing C022 also stopped values other than gamma
    // from being taken.
    EXPECT_EQ(CompressionQuality, 50);
    EXPECT_EQ(Flicker, 60);
    EXPECT_EQ(Brightness, 120) << "optional values after the missing one are not read";
}

// Property requests against an initialized device over the simulated camera.
class PropertySets : public ::testing::Test {
protected:
    // Builds the simulated camera and a USB bus over it, then initializes the device through an
    // SRB_INITIALIZE_DEVICE request. The device's property object is taken from g_devExt for the
    // tests to inspect.
    void SetUp() override
    {
        UseFreshRegistry();
        camera::CameraOptions options;
        options.storedPictures = false;
        backend_ = std::make_unique<kernel::SimUsbBackend>(options);
        bus_ = std::make_unique<kernel::UsbBus>(*backend_);
        config_.PhysicalDeviceObject = bus_->PhysicalDeviceObject();
        HW_STREAM_REQUEST_BLOCK init{};
        init.Command = SRB_INITIALIZE_DEVICE;
        init.CommandData.ConfigInfo = &config_;
        init.HwDeviceExtension = &adapter_;
        InitializeDevice(&init, nullptr);
        ASSERT_EQ(init.Status, STATUS_SUCCESS);
        properties_ = g_devExt->propertyProcess;
    }
    void TearDown() override
    {
        // Unload tears down what InitializeDevice built; g_HWError is cleared so a hardware error
        // from one test does not carry into the next.
        Unload();
        g_HWError = 0;
    }

    // Sends one property request for a single value. The descriptor's input and output both point
    // at the same KSPROPERTY_VALUE_S, so a GET's answer is read back from data.Value.
    NTSTATUS Request(bool set, const GUID& propertySet, ULONG id, LONG value, ULONG flags = 0, LONG* out = nullptr)
    {
        KSPROPERTY_VALUE_S data{};
        data.Property = {propertySet, id, set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET};
        data.Value = value;
        data.Flags = flags;
        STREAM_PROPERTY_DESCRIPTOR descriptor{&data.Property, 0, &data, sizeof(data), sizeof(data)};
        HW_STREAM_REQUEST_BLOCK srb{};
        srb.CommandData.PropertyInfo = &descriptor;
        if (set) {
            SetDeviceProperty(&srb, nullptr);
        } else {
            GetDeviceProperty(&srb, nullptr);
        }
        if (out != nullptr) *out = data.Value;
        return srb.Status;
    }

    PORT_CONFIGURATION_INFORMATION config_{};
    AdapterDeviceExtension adapter_{};
    std::unique_ptr<kernel::SimUsbBackend> backend_;
    std::unique_ptr<kernel::UsbBus> bus_;
    CPropertyProcess* properties_ = nullptr;
};

TEST_F(PropertySets, SetBeforeStreamingBuffersStoresNothing)
{
    EXPECT_EQ(Request(true, PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 200), STATUS_SUCCESS);
    // Before AllocateUSBBuffer, a set still reports success but the brightness entry is not
    // changed.
    EXPECT_NE(properties_->propertyArray[property::kBrightness], 200);
}

TEST_F(PropertySets, SetIsInTheStoreWhenItSucceedsAndFailsWhenTheStoreCannotTakeIt)
{
    // With the buffer allocated and Open done, a set goes through and is saved at once.
    ASSERT_EQ(g_devExt->usbdev->AllocateUSBBuffer(), 1);
    properties_->Open(1);
    ASSERT_EQ(Request(true, PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 77, KSPROPERTY_FLAGS_MANUAL),
              STATUS_SUCCESS);
    LONG stored = 0;
    // The third, zeroed entry ends the query table. The REQUIRED flag makes the query fail if
    // either value is absent, so a success shows that the whole set was written, including
    // GammaFlag, which was not changed.
    RTL_QUERY_REGISTRY_TABLE query[3] = {};
    query[0] = {
        nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED, "Brightness", &stored, REG_NONE, nullptr, 0};
    LONG gammaFlag = 0;
    query[1] = {
        nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED, "GammaFlag", &gammaFlag, REG_NONE, nullptr,
        0};
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kSwKey, query), STATUS_SUCCESS)
        << "the whole set is written, not only the value that changed";
    EXPECT_EQ(stored, 77) << "durable before the stream closes";
    EXPECT_EQ(gammaFlag, 3);

    // A rejected value leaves the store as it was: Brightness is still 77.
    EXPECT_EQ(Request(true, PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 241), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kSwKey, query), STATUS_SUCCESS);
    EXPECT_EQ(stored, 77);

    // The store file's directory does not exist, so the save fails. The set reports
    // STATUS_REGISTRY_IO_FAILED, but the mirror entry still takes effect for the current stream.
    const std::string unreachable = camdev::ProcessRegistryStore()->path() + "-missing/registry.db";
    camdev::SetRegistryStorePath(unreachable);
    EXPECT_EQ(Request(true, PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_MIRROR, 1), STATUS_REGISTRY_IO_FAILED)
        << "a setting that cannot be kept is not reported as taken";
    EXPECT_EQ(properties_->propertyArray[property::kMirror], 1) << "it stays in effect for this stream";
    properties_->Close();
}

TEST_F(PropertySets, RangesAndCustomValues)
{
    ASSERT_EQ(g_devExt->usbdev->AllocateUSBBuffer(), 1);
    struct Case {
        const GUID* set;
        ULONG id;
        LONG value;
        NTSTATUS status;
    };
    // Boundaries taken from this table: brightness 240 is accepted and 241 is not, gamma 500 is
    // accepted and 499 is not, contrast 999 is too low, saturation 2000 is too high, exposure 70
    // is accepted and 101 is not.
    const Case cases[] = {
        {&PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 241, STATUS_INVALID_PARAMETER},
        {&PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 240, STATUS_SUCCESS},
        {&PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAMMA, 499, STATUS_INVALID_PARAMETER},
        {&PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAMMA, 500, STATUS_SUCCESS},
        {&PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST, 999, STATUS_INVALID_PARAMETER},
        {&PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_SATURATION, 2000, STATUS_INVALID_PARAMETER},
        {&PROPSETID_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, 101, STATUS_INVALID_PARAMETER},
        {&PROPSETID_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, 70, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Request(true, *c.set, c.id, c.value), c.status) << c.id << " = " << c.value;
    }
    LONG value = 0;
    EXPECT_EQ(Request(false, PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 0, 0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 240) << "the rejected 241 changed nothing";
    EXPECT_EQ(properties_->propertyArray[property::kGamma], 500);
    EXPECT_EQ(properties_->propertyArray[property::kExposure], 70);

    // The flags of a white-balance set choose the mode: AUTO sets kAutoWhiteBalance to 1 and
    // MANUAL sets it to 0. The value 30 is the same in both requests.
    EXPECT_EQ(Request(true, PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, 30, KSPROPERTY_FLAGS_AUTO),
              STATUS_SUCCESS);
    EXPECT_EQ(properties_->propertyArray[property::kAutoWhiteBalance], 1);
    EXPECT_EQ(Request(true, PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, 30, KSPROPERTY_FLAGS_MANUAL),
              STATUS_SUCCESS);
    EXPECT_EQ(properties_->propertyArray[property::kAutoWhiteBalance], 0);

    // An unlisted flicker of 55 is accepted, but a GET returns 60.
    EXPECT_EQ(Request(true, PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_FLICKER, 55), STATUS_SUCCESS);
    EXPECT_EQ(Request(false, PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_FLICKER, 0, 0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 60) << "flicker 55 is taken as 60";
    EXPECT_EQ(Request(true, PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_FLICKER, 50), STATUS_SUCCESS);
    EXPECT_EQ(properties_->propertyArray[property::kFlickerSetting], 50);

    // Night mode 3 is stored as 1 and copies the Second pair into the entries. Setting 1 again
    // while already at 1 changes nothing, so the 77 poked into the array survives. Setting 0 puts
    // FirstBrightness back.
    SecondBrightness = 150;
    SecondContrast = 1300;
    EXPECT_EQ(Request(true, PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_NIGHTMODE, 3), STATUS_SUCCESS);
    EXPECT_EQ(properties_->propertyArray[property::kNightMode], 1) << "night mode 3 is taken as 1";
    EXPECT_EQ(properties_->propertyArray[property::kBrightness], 150);
    EXPECT_EQ(properties_->propertyArray[property::kContrast], 1300);
    properties_->propertyArray[property::kBrightness] = 77;
    EXPECT_EQ(Request(true, PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_NIGHTMODE, 1), STATUS_SUCCESS);
    EXPECT_EQ(properties_->propertyArray[property::kBrightness], 77) << "the same night mode again changes nothing";
    EXPECT_EQ(Request(true, PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_NIGHTMODE, 0), STATUS_SUCCESS);
    EXPECT_EQ(properties_->propertyArray[property::kBrightness], FirstBrightness);
    // Restores the globals that the night-mode switch changed.
    SecondBrightness = 120;
    SecondContrast = 1000;
    Brightness = 120;
    Contrast = 1000;

    // An expand-image mode of 7 is stored as 3.
    EXPECT_EQ(Request(true, PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_EXPANDIMAGEMODE, 7), STATUS_SUCCESS);
    EXPECT_EQ(properties_->propertyArray[property::kExpandImageMode], 3);
}

TEST_F(PropertySets, FrameRateListAndItsSizeQuery)
{
    KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S request{};
    request.Property = {PROPSETID_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_FRAME_RATES, KSPROPERTY_TYPE_GET};
    UCHAR out[40] = {};
    // An output size of 0 is the size query: it fails with STATUS_BUFFER_OVERFLOW and reports the
    // 40 bytes it needs.
    STREAM_PROPERTY_DESCRIPTOR descriptor{&request.Property, 0, out, sizeof(request), 0};
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.CommandData.PropertyInfo = &descriptor;
    GetDeviceProperty(&srb, nullptr);
    EXPECT_EQ(srb.Status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(srb.ActualBytesTransferred, 40u);

    descriptor.PropertyOutputSize = sizeof(out);
    GetDeviceProperty(&srb, nullptr);
    ASSERT_EQ(srb.Status, STATUS_SUCCESS);
    // Layout of the answer: an 8-byte KSMULTIPLE_ITEM (Size 40, Count 4) followed by four 8-byte
    // rates, 8 + 32 = 40 bytes. memcpy is used so that the reads do not depend on alignment.
    KSMULTIPLE_ITEM item;
    std::memcpy(&item, out, sizeof(item));
    EXPECT_EQ(item.Size, 40u);
    EXPECT_EQ(item.Count, 4u);
    LONGLONG rates[4];
    std::memcpy(rates, out + sizeof(item), sizeof(rates));
    EXPECT_EQ(rates[0], 1000000);
    EXPECT_EQ(rates[3], 400000);
}

// Every device-set GET for every id and buffer length, twice with different buffer fill: a
// success writes every byte it reports past the request's own fields (both runs agree there),
// and an id the driver does not serve or a short buffer fails and reports nothing.
TEST_F(PropertySets, GetsReportOnlyWhatTheyWroteAndRefuseShortBuffersAndUnservedIds)
{
    // One row for each id the driver serves. A GET's success writes bytes outputStart up to bytes
    // and reports bytes.
    struct Served {
        const GUID* set;
        ULONG id;
        ULONG bytes;        // what a success writes and reports
        ULONG outputStart;  // first byte the driver writes (before it: the caller's request)
    };
    // Bytes before Value belong to the caller's KSPROPERTY and flags, and are not compared.
    const ULONG valueStart = offsetof(KSPROPERTY_VALUE_S, Value);
    const Served served[] = {
        {&PROPSETID_VIDPROCAMP, 0, 40, valueStart},
        {&PROPSETID_VIDPROCAMP, 1, 40, valueStart},
        {&PROPSETID_VIDPROCAMP, 2, 40, valueStart},
        {&PROPSETID_VIDPROCAMP, 3, 40, valueStart},
        {&PROPSETID_VIDPROCAMP, 4, 40, valueStart},
        {&PROPSETID_VIDPROCAMP, 5, 40, valueStart},
        {&PROPSETID_VIDPROCAMP, 7, 40, valueStart},
        {&PROPSETID_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, 40, valueStart},
        {&PROPSETID_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_CAPS, 32,
         offsetof(KSPROPERTY_VIDEOCONTROL_CAPS_S, VideoControlCaps)},
        {&PROPSETID_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE, 32, offsetof(KSPROPERTY_VIDEOCONTROL_MODE_S, Mode)},
        {&PROPSETID_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, 56,
         offsetof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S, CurrentActualFrameRate)},
        {&PROPSETID_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_FRAME_RATES, 40, 0},
        {&PROPSETID_CUSTOM, 0, 40, valueStart},
        {&PROPSETID_CUSTOM, 1, 40, valueStart},
        {&PROPSETID_CUSTOM, 2, 40, valueStart},
        {&PROPSETID_CUSTOM, 3, 40, valueStart},
        {&PROPSETID_CUSTOM, 4, 40, valueStart},
    };
    struct Answer {
        NTSTATUS status;
        ULONG reported;
        std::array<UCHAR, 64> bytes;
    };
    // Fills a 64-byte buffer with fill and copies the KSPROPERTY to its start; the output then
    // points at the same buffer with the given length. ActualBytesTransferred is preset to 0xDEAD,
    // so a path that never sets it cannot pass as 0.
    auto get = [](const GUID& set, ULONG id, ULONG length, UCHAR fill) {
        KSPROPERTY property{set, id, KSPROPERTY_TYPE_GET};
        Answer answer{};
        answer.bytes.fill(fill);
        std::memcpy(answer.bytes.data(), &property, sizeof(property));
        STREAM_PROPERTY_DESCRIPTOR descriptor{&property, 0, answer.bytes.data(), sizeof(property), length};
        HW_STREAM_REQUEST_BLOCK srb{};
        srb.ActualBytesTransferred = 0xDEAD;
        srb.CommandData.PropertyInfo = &descriptor;
        GetDeviceProperty(&srb, nullptr);
        answer.status = srb.Status;
        answer.reported = srb.ActualBytesTransferred;
        return answer;
    };
    // An arbitrary GUID that matches none of the sets the driver serves.
    const GUID unknownSet = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    for (const GUID* set :
         {&PROPSETID_VIDPROCAMP, &PROPSETID_CAMERACONTROL, &PROPSETID_VIDEOCONTROL, &PROPSETID_CUSTOM, &unknownSet}) {
        // Ids 0 to 11 cover both served and unserved ids. The lengths include one byte below each
        // reported size (31, 39, 55) as well as the sizes themselves.
        for (ULONG id = 0; id < 12; ++id) {
            const Served* row = nullptr;
            for (const Served& s : served)
                if (s.set == set && s.id == id) row = &s;
            for (ULONG length : {0u, 1u, 4u, 24u, 31u, 32u, 39u, 40u, 55u, 56u, 64u}) {
                const Answer zeros = get(*set, id, length, 0x00);
                const Answer ones = get(*set, id, length, 0xFF);
                SCOPED_TRACE(::testing::Message() << "set " << std::hex << set->Data1 << std::dec << " id " << id
                                                  << ", " << length << "-byte buffer");
                // Runs with 0x00 and 0xFF fill must agree on status. A byte the driver really
                // wrote is equal in both runs; an unwritten byte keeps its fill and differs.
                ASSERT_EQ(zeros.status, ones.status);
                // Only a zero-length buffer may get STATUS_BUFFER_OVERFLOW with a size it did not
                // write.
                if (zeros.status == STATUS_BUFFER_OVERFLOW) {
                    EXPECT_EQ(length, 0u) << "only the size query reports a size it did not write";
                    continue;
                }
                // Every other failure must report 0 bytes.
                if (zeros.status != STATUS_SUCCESS) {
                    EXPECT_EQ(zeros.reported, 0u);
                    continue;
                }
                EXPECT_LE(zeros.reported, length);
                if (set == &unknownSet) {
                    EXPECT_EQ(zeros.reported, 0u) << "a foreign set is answered with nothing written";
                    continue;
                }
                ASSERT_NE(row, nullptr) << "an id the driver does not serve succeeded";
                EXPECT_EQ(zeros.reported, row->bytes);
                // Only bytes from outputStart up to the reported count are compared, so bytes of
                // the caller's request are not taken as written by the driver.
                for (ULONG b = row->outputStart; b < zeros.reported; ++b)
                    EXPECT_EQ(zeros.bytes[b], ones.bytes[b]) << "byte " << b << " reported but not written";
            }
            // For each served id, 1 byte and one byte short of its size are both too small, and
            // exactly its size succeeds.
            if (row != nullptr) {
                EXPECT_EQ(get(*set, id, 1, 0).status, STATUS_BUFFER_TOO_SMALL);
                EXPECT_EQ(get(*set, id, row->bytes - 1, 0).status, STATUS_BUFFER_TOO_SMALL);
                EXPECT_EQ(get(*set, id, row->bytes, 0).status, STATUS_SUCCESS);
            }
        }
    }
}

}  // namespace
}  // namespace driver_test
