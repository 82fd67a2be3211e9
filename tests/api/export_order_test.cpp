// Every export in any order: before ToyCam_Init, after ToyCam_Close, twice, with null pointers;
// none may crash or leave a lasting effect, so that a normal download works afterwards. And the
// property block's range checks.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "driver/still_device_contract.h"
#include "camera/scene.h"
#include "camera/still_capture.h"
#include "library_fixture.h"

namespace apitest {
namespace {

// One named export call for the table-driven checks; `call` returns the export's int32_t result,
// which the flags below compare against 0.
struct ExportCall {
    const char* name;
    std::function<int32_t()> call;
    bool needsCamera;      // fails (0) without an open device
    bool refused = false;  // fails (0) in any case: a buffer it needs is null
};

// Buffers big enough for any export's output.
struct Buffers {
    // 1280 * 960 * 3 = 3,686,400 bytes, so the in-place enlargers and both ReadImage calls write
    // inside it.
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(1280 * 960 * 3);
    int32_t a = 0, b = 0, c = 0;
    // The same in-range values the SetProperty test uses as `good`, so the table's
    // ToyCam_SetProperty call is not refused on range before ToyCam_GetProperty has overwritten
    // them.
    int32_t properties[10] = {120, 1000, 0, 1600, 200, 650, 50, 1, 60, 50};
    // 112 bytes, the size of the table ColourDefaultTable builds.
    std::uint8_t defaults[112] = {};
};

// Each export with real buffers. ToyCam_Init and ToyCam_Close frame the phases.
std::vector<ExportCall> CallsWithBuffers(Buffers& x)
{
    // Order matters: Open comes before DualMode, GetProperty fills `properties` before SetProperty
    // sends them back, and EraseAll comes after the download calls, so the stored picture is gone
    // once the open-device phase ends.
    return {
        {"ToyCam_Open", [] { return ToyCam_Open(0); }, true},
        {"ToyCam_MaxRes", [&x] { return ToyCam_MaxRes(&x.a, &x.b); }, false},
        {"ToyCam_DualMode(still)", [&x] { return ToyCam_DualMode(1, &x.a, &x.b); }, true},
        {"ToyCam_DualMode(live)", [&x] { return ToyCam_DualMode(0, &x.a, &x.b); }, true},
        {"ToyCam_PC_ReadImage", [&x] { return ToyCam_PC_ReadImage(x.image.data()); }, true},
        {"ToyCam_DSC_GetPicNum", [&x] { return ToyCam_DSC_GetPicNum(&x.a); }, true},
        {"ToyCam_DSC_GetPicInfo", [&x] { return ToyCam_DSC_GetPicInfo(0, &x.a, &x.b); }, true},
        {"ToyCam_DSC_ReadImage", [&x] { return ToyCam_DSC_ReadImage(0, x.image.data(), &x.a); }, true},
        {"ToyCam_DSC_EraseAll", [] { return ToyCam_DSC_EraseAll(); }, true},
        {"ToyCam_DSC_QVGAtoVGA", [&x] { return ToyCam_DSC_QVGAtoVGA(x.image.data()); }, false},
        {"ToyCam_DSC_VGAtoSXGA", [&x] { return ToyCam_DSC_VGAtoSXGA(x.image.data()); }, false},
        {"ToyCam_DSC_VGAtoSVGA", [&x] { return ToyCam_DSC_VGAtoSVGA(x.image.data()); }, false},
        {"ToyCam_DSC_GetQualityInfo", [&x] { return ToyCam_DSC_GetQualityInfo(&x.a); }, false},
        {"ToyCam_GetProperty", [&x] { return ToyCam_GetProperty(x.properties); }, true},
        {"ToyCam_SetProperty", [&x] { return ToyCam_SetProperty(x.properties); }, true},
        {"ToyCam_GetColorDefault", [&x] { return ToyCam_GetColorDefault(x.defaults); }, true},
        {"ToyCam_GetFWVersion", [&x] { return ToyCam_GetFWVersion(&x.a, &x.b); }, true},
        {"ToyCam_PC_GetResModeInfo", [&x] { return ToyCam_PC_GetResModeInfo(1, &x.a, &x.b, &x.c); }, false},
        {"ToyCam_PC_GetResModeNum", [&x] { return ToyCam_PC_GetResModeNum(&x.a); }, false},
    };
}

// Each export that takes a pointer, with null for every one of them.
std::vector<ExportCall> CallsWithNulls()
{
    // Here the fourth field marks the calls that must return 0 with the device open; the others
    // only have to return without crashing.
    return {
        {"ToyCam_MaxRes", [] { return ToyCam_MaxRes(nullptr, nullptr); }, false},
        {"ToyCam_DualMode", [] { return ToyCam_DualMode(1, nullptr, nullptr); }, true},
        {"ToyCam_PC_ReadImage", [] { return ToyCam_PC_ReadImage(nullptr); }, true, true},
        {"ToyCam_DSC_GetPicNum", [] { return ToyCam_DSC_GetPicNum(nullptr); }, true},
        {"ToyCam_DSC_GetPicInfo", [] { return ToyCam_DSC_GetPicInfo(0, nullptr, nullptr); }, true},
        {"ToyCam_DSC_ReadImage", [] { return ToyCam_DSC_ReadImage(0, nullptr, nullptr); }, true, true},
        {"ToyCam_DSC_QVGAtoVGA", [] { return ToyCam_DSC_QVGAtoVGA(nullptr); }, false},
        {"ToyCam_DSC_VGAtoSXGA", [] { return ToyCam_DSC_VGAtoSXGA(nullptr); }, false},
        {"ToyCam_DSC_VGAtoSVGA", [] { return ToyCam_DSC_VGAtoSVGA(nullptr); }, false, true},
        {"ToyCam_DSC_CIFtoVGA", [] { return ToyCam_DSC_CIFtoVGA(nullptr); }, false, true},
        {"ToyCam_DSC_SXGAtoUXGA", [] { return ToyCam_DSC_SXGAtoUXGA(nullptr); }, false, true},
        {"ToyCam_DSC_GetQualityInfo", [] { return ToyCam_DSC_GetQualityInfo(nullptr); }, false},
        {"ToyCam_GetProperty", [] { return ToyCam_GetProperty(nullptr); }, true, true},
        {"ToyCam_SetProperty", [] { return ToyCam_SetProperty(nullptr); }, true, true},
        {"ToyCam_GetColorDefault", [] { return ToyCam_GetColorDefault(nullptr); }, true, true},
        {"ToyCam_GetFWVersion", [] { return ToyCam_GetFWVersion(nullptr, nullptr); }, true},
        {"ToyCam_PC_GetResModeInfo", [] { return ToyCam_PC_GetResModeInfo(0, nullptr, nullptr, nullptr); }, false},
        {"ToyCam_PC_GetResModeNum", [] { return ToyCam_PC_GetResModeNum(nullptr); }, false},
        {"ToyCam_DSC_GetColorParm", [] { return ToyCam_DSC_GetColorParm(0, nullptr); }, false, true},
        {"ToyCam_GetErrorString", [] { return ToyCam_GetErrorString(0, nullptr); }, false, true},
        {"ToyCam_GetMirrorFlip", [] { return ToyCam_GetMirrorFlip(0, nullptr, nullptr, nullptr); }, false, true},
        {"ToyCam_GetNightMode", [] { return ToyCam_GetNightMode(nullptr); }, false, true},
    };
}

// Fixture that gives the fake camera one stored picture before each test.
class ExportOrderTest : public LibraryTest {
protected:
    void SetUp() override
    {
        // The base SetUp resets the fake device, which clears `items`, so the picture has to be
        // stored after it.
        LibraryTest::SetUp();
        StoreOnePicture();
    }
    void StoreOnePicture()
    {
        const camera::Mode9Encoder encoder = camera::imageLibraryEncoder();
        camera::StillCapture capture(encoder, 3);
        const camera::Scene chart(camera::SceneKind::ColourChart, 1.0);
        // Every member of the fake is guarded by its mutex, and `items` is replaced wholesale with
        // a one-element list.
        std::lock_guard lock(device().mutex);
        device().items = {capture.picture(chart, 0, 0, true)};
    }
    // Without an open device every export that needs it fails, and none crashes.
    void ExpectNoCamera(const std::vector<ExportCall>& calls, const char* when)
    {
        // Results of exports that do not need the camera are ignored; they only have to return.
        for (const ExportCall& c : calls) {
            const int32_t result = c.call();
            if (c.needsCamera) {
                EXPECT_EQ(result, 0) << c.name << " " << when;
            }
        }
    }
    // Init, Open, still mode, count, describe and download the stored picture.
    void ExpectDownloadWorks()
    {
        // ToyCam_Init is the only export that opens the device file, so the download path starts
        // with it.
        ASSERT_EQ(ToyCam_Init(), 1);
        ASSERT_EQ(ToyCam_Open(0), 1);
        int32_t first = 0, second = 0, count = 0, size = 0, clip = -1;
        ASSERT_EQ(ToyCam_DualMode(1, &first, &second), 1);
        ASSERT_EQ(ToyCam_DSC_GetPicNum(&count), 1);
        ASSERT_EQ(count, 1);
        ASSERT_EQ(ToyCam_DSC_GetPicInfo(0, &size, &clip), 1);
        // 640 * 480 * 3 = 921,600 bytes, three bytes per pixel of a 640 by 480 picture.
        ASSERT_EQ(size, 640 * 480 * 3);
        EXPECT_EQ(clip, 0);
        std::vector<std::uint8_t> picture(static_cast<std::size_t>(size));
        // A null third pointer is passed on purpose: the download must succeed without it.
        ASSERT_EQ(ToyCam_DSC_ReadImage(0, picture.data(), nullptr), 1);
        // At least one non-zero byte shows that picture data arrived, not just the zero-filled
        // vector.
        EXPECT_NE(std::count(picture.begin(), picture.end(), 0), static_cast<long>(picture.size()));
    }
    bool IoErrorShown()
    {
        // Looks for the exact I/O-error text among the messages the fixture's sink recorded.
        const auto shown = messages();
        return std::find(shown.begin(), shown.end(), kIoErrorText) != shown.end();
    }
};

TEST_F(ExportOrderTest, EveryExportBeforeInitAfterCloseTwiceAndWithNullsLeavesADownloadWorking)
{
    // One set of buffers serves all three phases; the lambdas hold references into it.
    Buffers buffers;
    ExpectNoCamera(CallsWithBuffers(buffers), "before ToyCam_Init");
    ExpectNoCamera(CallsWithNulls(), "before ToyCam_Init");
    // Close without Init, and twice in a row, still reports success.
    EXPECT_EQ(ToyCam_Close(), 1);
    EXPECT_EQ(ToyCam_Close(), 1);
    // createCalls counts every CreateFileA call on the fake, failed ones included.
    EXPECT_EQ(device().createCalls, 0) << "no export but ToyCam_Init opens the device";
    EXPECT_FALSE(IoErrorShown()) << "nothing was lost before the device was open";

    // With the device open: each twice in a row, then with nulls.
    ASSERT_EQ(ToyCam_Init(), 1);
    // A second Init while already initialised must also succeed.
    ASSERT_EQ(ToyCam_Init(), 1);
    for (const ExportCall& c : CallsWithBuffers(buffers)) {
        // Results are ignored; each call runs twice to check that a repeat neither crashes nor
        // breaks a later download.
        c.call();
        c.call();
    }
    for (const ExportCall& c : CallsWithNulls()) {
        // Only `refused` calls have their result checked; the rest may succeed or fail.
        const int32_t result = c.call();
        if (c.refused) {
            EXPECT_EQ(result, 0) << c.name << " with null pointers";
        }
    }
    EXPECT_FALSE(IoErrorShown()) << "a null pointer is refused before any I/O";
    EXPECT_EQ(ToyCam_Close(), 1);

    ExpectNoCamera(CallsWithBuffers(buffers), "after ToyCam_Close");
    ExpectNoCamera(CallsWithNulls(), "after ToyCam_Close");
    EXPECT_FALSE(IoErrorShown());
    // The calls above must not have marked the camera as lost; that state lasts for the process
    // and would stop the download below.
    EXPECT_EQ(zvqm::g_lib.connected.load(), 1);

    // The erase above emptied the camera; put the picture back and download it.
    StoreOnePicture();
    // Runs Init and Open again after the Close above, so the check also covers reopening.
    ExpectDownloadWorks();
    EXPECT_FALSE(IoErrorShown());
}

// The driver's colour default table: its size, then minimum, maximum and default per row.
std::array<std::uint8_t, 112> ColourDefaultTable()
{
    // 28 int32 values are 112 bytes; the first value is that size, and the rows of minimum,
    // maximum and default follow.
    const int32_t values[28] = {112, 0,   240, 120,  1000, 1500, 1000, 0,  360, 0,  0,  1999, 1600, 0,
                                999, 200, 500, 1000, 650,  0,    100,  50, 50,  60, 60, 0,    100,  50};
    std::array<std::uint8_t, 112> table{};
    // The ints are copied in host byte order into the byte table the fake hands out.
    std::memcpy(table.data(), values, sizeof values);
    return table;
}

TEST_F(LibraryTest, SetPropertyRefusesValuesOutsideTheAnnouncedRangesAndStoresNothing)
{
    ASSERT_EQ(ToyCam_Init(), 1);
    // Installed before any SetProperty call so that the library's range checks see it.
    device().colourDefaults = ColourDefaultTable();
    const int32_t good[10] = {120, 1000, 0, 1600, 200, 650, 50, 1, 60, 50};
    ASSERT_EQ(ToyCam_SetProperty(good), 1);
    const int32_t edges[10] = {240, 1500, 360, 1999, 999, 1000, 100, 65535, 50, 100};
    // Each field is at its top except index 8, which is at its bottom, 50.
    ASSERT_EQ(ToyCam_SetProperty(edges), 1) << "every maximum (and flicker's minimum) is in range";
    int32_t stored[10] = {};
    // `stored` is the snapshot the refused calls below must leave unchanged.
    ASSERT_EQ(ToyCam_GetProperty(stored), 1);

    struct Case {
        int k;
        int32_t value;
    };
    // Each case is one step outside a range, e.g. {0, 241} is one above 240, {8, 49} and {8, 61}
    // sit on either side of 50..60, and {7, 65536} is one past 16 bits; INT32_MIN checks the most
    // negative input.
    const Case cases[] = {{0, -1},   {0, 241}, {1, 999},  {1, 1501},  {2, 361},      {3, 2000},
                          {4, 1000}, {5, 499}, {5, 1001}, {6, 101},   {7, -1},       {7, 65536},
                          {8, 49},   {8, 61},  {9, 101},  {9, 70000}, {4, INT32_MIN}};
    for (const Case& c : cases) {
        int32_t values[10];
        // Each case starts from `good`, so only one field is out of range.
        std::copy(std::begin(good), std::end(good), values);
        values[c.k] = c.value;
        // The count before the call limits the check to the controls this call sent.
        const std::size_t sent = ControlsSent();
        EXPECT_EQ(ToyCam_SetProperty(values), 0) << "property " << c.k << " = " << c.value;
        // The lock is taken while `controls` is read, because the fake appends to it under the
        // same mutex.
        std::lock_guard lock(device().mutex);
        for (std::size_t i = sent; i < device().controls.size(); ++i)
            EXPECT_NE(device().controls[i].code, still_ioctl::kColorSetting) << "nothing is sent for property " << c.k;
    }
    int32_t after[10] = {};
    ASSERT_EQ(ToyCam_GetProperty(after), 1);
    // A refused call stores nothing: the values read back still equal the snapshot taken after
    // `edges` was set.
    EXPECT_TRUE(std::equal(std::begin(stored), std::end(stored), std::begin(after)));
    EXPECT_TRUE(std::equal(std::begin(edges), std::end(edges), std::begin(after)));

    // A driver that announces no table still keeps every value to the block's 16 bits.
    device().colourDefaults.fill(0);
    int32_t wide[10];
    std::copy(std::begin(good), std::end(good), wide);
    wide[1] = 0;
    EXPECT_EQ(ToyCam_SetProperty(wide), 1);
    wide[1] = 65536;
    EXPECT_EQ(ToyCam_SetProperty(wide), 0);
}

}  // namespace
}  // namespace apitest
