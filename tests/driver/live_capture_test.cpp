// Live video end to end: a capture client on the stream-class port, the driver, the simulated camera.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "camera/mosaic.h"
#include "camera/scene.h"
#include "camera/video_stream.h"
#include "capture_driver.h"
#include "driver/still_device_contract.h"
#include "driver/device_extension.h"
#include "driver/still_device_contract.h"
#include "driver/usbdev.h"
#include "kernel/pool.h"
#include "kernel/system_thread.h"

namespace driver_test {
namespace {

constexpr int kFrames = 60;
// Frames the exposure and white balance get to settle before pictures are compared.
constexpr int kSettleFrames = 40;
// Luminance target of the default exposure setting, and how near the settled loop must come:
// the gain steps of 1/8 leave it up to about 7 % away.
constexpr double kLuminanceTarget = 7271040;
constexpr double kSettledTolerance = 0.1;
// Measured: settled from the 5th delivered frame at 320 x 240 and the 12th at 640 x 480 on a quiet
// machine; under ThreadSanitizer on a loaded one the exposure thread is starved and took 30.
// Measured on the simulated camera's chart with the exposure loop settled: 17.4 dB at 320 x 240
// and 17.3 dB at 640 x 480. The default tone curves (gamma 0.65, saturation 1.6) are not the
// chart's sRGB curve: even a noise-free, perfectly exposed chart through them stays near 18 dB.
constexpr double kQvgaPsnrFloor = 15.0;
constexpr double kVgaPsnrFloor = 15.0;

struct Size {
    int width, height;
};

Size SizeOf(int row)
{
    return {StreamFormat[row].VideoInfoHeader.bmiHeader.biWidth, StreamFormat[row].VideoInfoHeader.bmiHeader.biHeight};
}

bool Delivered(const CaptureDriver::Frame& frame)
{
    return frame.status == STATUS_SUCCESS && frame.capture.header.DataUsed == frame.image.size() &&
           !frame.discontinuity();
}

// The luminance the exposure loop steers: the statistics-window sum plus a whole-frame sum held
// within the default deviation of the window's expected share (62/97).
double CombinedLuminance(const camera::FrameStatistics& stats)
{
    constexpr double kNumerator = 62, kDenominator = 97, kDeviation = 89600;
    const double w = stats.aewY;
    const double y = stats.aeY;
    const double expected = std::trunc(y * kNumerator / kDenominator);
    if (std::fabs(w - expected) <= kDeviation) return w + y;
    return w + std::trunc((w > expected ? w - kDeviation : w + kDeviation) * kDenominator / kNumerator);
}

double Mean(const CaptureDriver::Frame& frame)
{
    double sum = 0;
    for (std::uint8_t b : frame.image) sum += b;
    return sum / static_cast<double>(frame.image.size());
}

// PSNR of the chart patches against their known colours: every output pixel whose place on the
// sensor lies inside a patch (4 sensor pixels away from its edges) is compared.
double ChartPsnr(const CaptureDriver::Frame& frame, Size size)
{
    const int scale = camera::kReadoutWidth / size.width;
    const int pitch = camera::Scene::kPatchSize + camera::Scene::kPatchGap;
    constexpr int kMargin = 4;
    double squared = 0;
    long samples = 0;
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // Subsampled formats keep whole 2 x 2 cells of the readout.
            const int sx = (x / 2) * 2 * scale + x % 2;
            const int sy = (y / 2) * 2 * scale + y % 2;
            const int cx = sx - camera::Scene::kChartLeft;
            const int cy = sy - camera::Scene::kChartTop;
            if (cx < 0 || cy < 0 || cx / pitch >= camera::Scene::kChartColumns ||
                cy / pitch >= camera::Scene::kChartRows)
                continue;
            if (cx % pitch < kMargin || cx % pitch >= camera::Scene::kPatchSize - kMargin) continue;
            if (cy % pitch < kMargin || cy % pitch >= camera::Scene::kPatchSize - kMargin) continue;
            const camera::Srgb truth =
                camera::Scene::kChartColours[(cy / pitch) * camera::Scene::kChartColumns + cx / pitch];
            // Rows bottom-up, bytes blue, green, red.
            const std::uint8_t* p = &frame.image[(static_cast<std::size_t>(size.height - 1 - y) * size.width + x) * 3];
            const int d[3] = {p[0] - truth.blue, p[1] - truth.green, p[2] - truth.red};
            for (int c : d) squared += c * c;
            samples += 3;
        }
    }
    const double mse = squared / static_cast<double>(samples);
    return 10 * std::log10(255.0 * 255.0 / mse);
}

class LiveCapture : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        pool_ = kernel::PoolOutstandingAllocations();
        threads_ = kernel::ActiveSystemThreads();
        ASSERT_EQ(driver_.Adapter(SRB_INITIALIZE_DEVICE), STATUS_SUCCESS);
    }

    // Reads until `count` pictures were delivered (bounded); returns the last one.
    CaptureDriver::Frame Capture(int count, int* delivered = nullptr)
    {
        CaptureDriver::Frame last;
        int got = 0;
        for (int reads = 0; got < count && reads < count * 4; ++reads) {
            CaptureDriver::Frame frame = driver_.Read();
            if (!Delivered(frame)) continue;
            ++got;
            last = std::move(frame);
        }
        if (delivered != nullptr) *delivered = got;
        return last;
    }

    CaptureDriver driver_;
    long pool_ = 0;
    long threads_ = 0;
};

TEST_P(LiveCapture, SixtyFramesDecodedAndColourCorrected)
{
    const int row = GetParam();
    const Size size = SizeOf(row);
    ASSERT_EQ(driver_.Open(row), STATUS_SUCCESS);
    driver_.Start();
    int delivered = 0;
    LONGLONG lastPicture = 0;
    LONGLONG lastTime = -1;
    LONGLONG lastDrops = 0;
    double psnr = 0;
    int settledFrom = -1;  // delivered frame from which the luminance stayed near the target
    double settled = 0;
    for (int reads = 0; delivered < kFrames && reads < kFrames * 4; ++reads) {
        const CaptureDriver::Frame frame = driver_.Read();
        ASSERT_EQ(frame.status, STATUS_SUCCESS);
        if (!Delivered(frame)) continue;
        ++delivered;
        EXPECT_EQ(frame.bytes, frame.image.size());
        const KSSTREAM_HEADER& header = frame.capture.header;
        EXPECT_NE(header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID, 0u);
        EXPECT_EQ(header.Duration, StreamFormat[row].VideoInfoHeader.AvgTimePerFrame);
        EXPECT_GT(header.PresentationTime.Time, lastTime) << "time stamps advance";
        // Frames are stamped when the transfer that ends them completes: two can share an interval.
        EXPECT_GE(frame.capture.frameInfo.PictureNumber, lastPicture);
        EXPECT_GE(frame.capture.frameInfo.DropCount, lastDrops);
        lastDrops = frame.capture.frameInfo.DropCount;
        lastTime = header.PresentationTime.Time;
        lastPicture = frame.capture.frameInfo.PictureNumber;
        if (delivered > kSettleFrames) psnr = std::max(psnr, ChartPsnr(frame, size));
        camera::SentFrame sent;
        ASSERT_TRUE(driver_.camera().lastSentFrame(sent));
        settled = CombinedLuminance(sent.statistics) / kLuminanceTarget;
        if (std::fabs(settled - 1) > kSettledTolerance)
            settledFrom = -1;
        else if (settledFrom < 0)
            settledFrom = delivered;
    }
    EXPECT_EQ(delivered, kFrames);
    // Picture numbers count frame intervals of the stream: at least one per delivered frame.
    EXPECT_GE(lastPicture, delivered);
    std::printf("chart PSNR at %dx%d: %.2f dB; luminance %.3f of the target from frame %d\n", size.width, size.height,
                psnr, settled, settledFrom);
    EXPECT_NEAR(settled, 1.0, kSettledTolerance) << "the exposure loop steers the camera to the target";
    EXPECT_GE(settledFrom, 1);
    EXPECT_LE(settledFrom, kSettleFrames) << "settled before the pictures are compared";
    EXPECT_GE(psnr, row == kVgaRow ? kVgaPsnrFloor : kQvgaPsnrFloor);
    EXPECT_EQ(driver_.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(driver_.Close(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Formats, LiveCapture, ::testing::Values(kQvgaRow, kVgaRow),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == kVgaRow ? "Vga" : "Qvga";
                         });

class LiveControls : public LiveCapture {};

TEST_F(LiveControls, BrightnessRaisesTheMeanAndIsLoadedAgainAtTheNextOpen)
{
    ASSERT_EQ(driver_.Open(kQvgaRow), STATUS_SUCCESS);
    driver_.Start();
    const double before = Mean(Capture(kSettleFrames));
    LONG brightness = 200;
    ASSERT_EQ(driver_.Property(SRB_SET_DEVICE_PROPERTY, PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                               &brightness),
              STATUS_SUCCESS);
    Capture(2);  // frames decoded before the change
    const double after = Mean(Capture(3));
    EXPECT_GT(after, before + 10) << before << " -> " << after;
    EXPECT_EQ(driver_.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(driver_.Close(), STATUS_SUCCESS);

    ASSERT_EQ(driver_.Open(kQvgaRow), STATUS_SUCCESS);
    LONG loaded = 0;
    ASSERT_EQ(
        driver_.Property(SRB_GET_DEVICE_PROPERTY, PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, &loaded),
        STATUS_SUCCESS);
    EXPECT_EQ(loaded, 200) << "the setting saved at close is loaded at the next open";
}

TEST_F(LiveControls, GlitchIsRecoveredAndFramesResume)
{
    ASSERT_EQ(driver_.Open(kQvgaRow), STATUS_SUCCESS);
    driver_.Start();
    Capture(5);
    USBDEV& usb = *g_devExt->usbdev;
    // On a loaded machine a short glitch can pass between two transfers: repeat it until one hits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::atomic_ref<ULONG>(usb.resetRequests).load() == 0 && std::chrono::steady_clock::now() < deadline) {
        driver_.camera().glitch(camera::Micros(50000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GT(std::atomic_ref<ULONG>(usb.resetRequests).load(), 0u) << "the glitch went through the recovery";
    int delivered = 0;
    Capture(10, &delivered);
    EXPECT_EQ(delivered, 10) << "frames resume after the glitch";
    EXPECT_EQ(std::atomic_ref<ULONG>(usb.unplugged).load(), 0u);
    EXPECT_EQ(std::atomic_ref<ULONG>(usb.recovering).load(), 0u);
}

// After more than 30 frames in a row failed to decode (the frame reader's own tests make them
// fail), the next read moves the stream to bulk video, which then delivers pictures.
TEST_F(LiveControls, AfterDecodeFailuresBulkVideoDeliversFrames)
{
    ASSERT_EQ(driver_.Open(kQvgaRow), STATUS_SUCCESS);
    driver_.Start();
    Capture(3);
    // No read is out: the worker is idle until the next one is queued.
    g_devExt->aps->decodeErrors = kDecodeRetryLimit + 1;
    const CaptureDriver::Frame switching = driver_.Read();
    EXPECT_EQ(switching.capture.header.DataUsed, 0u);
    EXPECT_EQ(std::atomic_ref<ULONG>(g_devExt->usbdev->isoVideo).load(), 0u) << "video moved to the bulk pipe";
    int delivered = 0;
    const CaptureDriver::Frame last = Capture(10, &delivered);
    EXPECT_EQ(delivered, 10) << "bulk video delivers pictures";
    EXPECT_GE(ChartPsnr(last, SizeOf(kQvgaRow)), kQvgaPsnrFloor);
}

TEST_F(LiveControls, UnplugReportsTheCameraGoneReturnsEmptyReadsAndUninitializesCleanly)
{
    ASSERT_EQ(driver_.Open(kQvgaRow), STATUS_SUCCESS);
    driver_.Start();
    Capture(3);
    driver_.camera().unplug();
    // The transport's reset request reaches the worker between two reads. An exposure step's
    // failed register access may announce the loss in the registry before that.
    bool empty = false;
    bool gone = false;
    bool flagged = false;
    for (int i = 0; i < 20 && !(empty && gone && flagged); ++i) {
        const CaptureDriver::Frame frame = driver_.Read();
        empty = frame.capture.header.DataUsed == 0 && frame.discontinuity();
        gone = ReadDriverValue(still_device::kConnectValueName) ==
               std::optional<std::uint32_t>(still_device::kConnectGone);
        flagged = std::atomic_ref<ULONG>(g_devExt->usbdev->unplugged).load() == 1;
    }
    EXPECT_TRUE(empty) << "reads come back empty, marked as a discontinuity";
    EXPECT_TRUE(gone) << "USB_ConnectOk tells the library the camera is gone";
    EXPECT_TRUE(flagged) << "the reset request found the camera unplugged";
    const CaptureDriver::Frame after = driver_.Read();
    EXPECT_EQ(after.capture.header.DataUsed, 0u);
    EXPECT_TRUE(after.discontinuity());
    EXPECT_EQ(driver_.Adapter(SRB_UNINITIALIZE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(g_devExt, nullptr);
    EXPECT_EQ(g_sm, nullptr);
    EXPECT_EQ(kernel::ActiveSystemThreads(), threads_) << "both threads ended";
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), pool_) << "every allocation of the device is freed";
}

}  // namespace
}  // namespace driver_test
