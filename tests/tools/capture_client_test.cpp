// The capture client against the driver and the simulated camera in this process: the host
// starts and stops cleanly, the pin's formats, frame rates and negotiated formats are the
// driver's, frames are captured, and a setting made in one run is there in the next.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "capture_client/capture_stream.h"
#include "capture_client/embedded_host.h"
#include "capture_client/format_list.h"
#include "capture_client/property_client.h"
#include "kernel/pool.h"
#include "kernel/system_thread.h"
#include "registry/store_host_lock.h"

namespace {

// Each test gets its own temporary directory. The registry store lives in a state subfolder that
// does not exist until the host creates it.
class CaptureClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "camcap-client-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        options_.registryPath = directory_ + "/state/registry.db";
        options_.camera.storedPictures = false;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    std::string directory_;
    capture::HostOptions options_;
};

// Counts are taken before two start and stop rounds. Each host is destroyed at the end of its
// round, so the counts must return to their starting values.
TEST_F(CaptureClient, HostStartsStopsAndReleasesEverything)
{
    const long pool = kernel::PoolOutstandingAllocations();
    const long threads = kernel::ActiveSystemThreads();
    for (int round = 0; round < 2; ++round) {
        std::string error;
        auto host = capture::EmbeddedHost::Start(options_, error);
        ASSERT_TRUE(host) << error;
        std::string second;
        // While one host runs, a second Start in the same process fails and fills its error.
        EXPECT_FALSE(capture::EmbeddedHost::Start(options_, second)) << "one driver per process";
        EXPECT_FALSE(second.empty());
        EXPECT_TRUE(host->camera().configured());
    }
    EXPECT_TRUE(std::filesystem::exists(options_.registryPath)) << "the store's folder is created";
    EXPECT_EQ(kernel::ActiveSystemThreads(), threads);
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), pool);
}

// A text file sits where the store should be. Start must fail with an error mentioning the
// registry and leave the file's size unchanged.
TEST_F(CaptureClient, ForeignRegistryFileIsReportedAndLeftAlone)
{
    std::filesystem::create_directories(directory_ + "/state");
    {
        std::FILE* file = std::fopen(options_.registryPath.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("not a registry store, just some text that happens to be here\n", file);
        std::fclose(file);
    }
    const auto size = std::filesystem::file_size(options_.registryPath);
    std::string error;
    EXPECT_FALSE(capture::EmbeddedHost::Start(options_, error));
    EXPECT_NE(error.find("registry"), std::string::npos) << error;
    EXPECT_EQ(std::filesystem::file_size(options_.registryPath), size);
}

TEST_F(CaptureClient, FormatsFrameRatesAndNegotiation)
{
    std::string error;
    auto host = capture::EmbeddedHost::Start(options_, error);
    ASSERT_TRUE(host) << error;
    capture::DeviceDescription device;
    ASSERT_EQ(capture::DescribeDevice(*host, device), STATUS_SUCCESS);
    ASSERT_EQ(device.formats.size(), 2u);
    EXPECT_EQ(device.propertySetCount, 4u);
    struct Expected {
        int width, height;
        ULONG imageSize;
        LONGLONG minInterval, maxInterval;
        std::vector<LONGLONG> offered;  // the listed rates inside the range
    };
    // Image sizes are width times height times 3: 640 × 480 × 3 = 921600 and 320 × 240 × 3 =
    // 230400. For 320 × 240 the minimum interval is 500000, so the listed 400000 falls outside the
    // range.
    const Expected expected[] = {{640, 480, 921600, 333333, 1666667, {1000000, 666666, 500000, 400000}},
                                 {320, 240, 230400, 500000, 10000000, {1000000, 666666, 500000}}};
    for (const Expected& e : expected) {
        const capture::VideoFormat* format = capture::FindFormat(device, e.width, e.height);
        ASSERT_NE(format, nullptr) << e.width;
        EXPECT_EQ(format->imageSize, e.imageSize);
        EXPECT_EQ(format->minFrameInterval, e.minInterval);
        EXPECT_EQ(format->maxFrameInterval, e.maxInterval);
        std::vector<LONGLONG> intervals;
        ASSERT_EQ(capture::ListFrameRates(*host, *format, intervals), STATUS_SUCCESS);
        // The driver lists the same four intervals for both formats; keeping only those inside a
        // format's range is done by IntervalsInRange.
        EXPECT_EQ(intervals, (std::vector<LONGLONG>{1000000, 666666, 500000, 400000}));
        EXPECT_EQ(capture::IntervalsInRange(*format, intervals), e.offered);
        KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
        ASSERT_EQ(capture::NegotiateFormat(*host, *format, negotiated), STATUS_SUCCESS);
        EXPECT_EQ(negotiated.DataFormat.FormatSize, sizeof(negotiated));
        EXPECT_EQ(negotiated.DataFormat.SampleSize, e.imageSize);
        EXPECT_EQ(negotiated.VideoInfoHeader.bmiHeader.biWidth, e.width);
        EXPECT_EQ(negotiated.VideoInfoHeader.bmiHeader.biSizeImage, e.imageSize);
    }
    // 160 × 120 appears in neither of the two formats.
    EXPECT_EQ(capture::FindFormat(device, 160, 120), nullptr) << "the still-image size is not offered";
    capture::VideoFormat changed = device.formats[0];
    // With a maximum interval the driver never offers, the format no longer matches, and
    // negotiation fails with STATUS_NO_MATCH.
    changed.range.ConfigCaps.MaxFrameInterval = 10000000;
    KS_DATAFORMAT_VIDEOINFOHEADER refused{};
    EXPECT_EQ(capture::NegotiateFormat(*host, changed, refused), STATUS_NO_MATCH);
}

// Opens 320 x 240 and runs it; the caller reads and sets.
std::unique_ptr<capture::CaptureStream> Run320(capture::EmbeddedHost& host)
{
    capture::DeviceDescription device;
    if (capture::DescribeDevice(host, device) != STATUS_SUCCESS) return nullptr;
    const capture::VideoFormat* format = capture::FindFormat(device, 320, 240);
    KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
    if (format == nullptr || capture::NegotiateFormat(host, *format, negotiated) != STATUS_SUCCESS) return nullptr;
    std::string error;
    // The stream opens at the format's default interval.
    auto stream = capture::CaptureStream::Open(host, negotiated, format->defaultFrameInterval, error);
    EXPECT_TRUE(stream) << error;
    // A failed change to the run state gives null, so the caller's ASSERT stops the test.
    if (stream && stream->SetState(KSSTATE_RUN) != STATUS_SUCCESS) return nullptr;
    return stream;
}

// The inner block destroys the first host before the second Start, which would otherwise be
// refused because only one driver may run per process.
TEST_F(CaptureClient, CapturesFramesAndKeepsASettingForTheNextRun)
{
    const capture::NamedProperty& brightness = *capture::FindProperty("brightness");
    {
        std::string error;
        auto host = capture::EmbeddedHost::Start(options_, error);
        ASSERT_TRUE(host) << error;
        auto stream = Run320(*host);
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->imageSize(), 230400u);
        std::vector<std::uint8_t> image;
        int pictures = 0;
        LONGLONG lastPicture = 0;
        // Up to 12 reads to get 5 pictures. A read with no data carries no picture and is skipped.
        for (int read = 0; read < 12 && pictures < 5; ++read) {
            const capture::ReadResult result = stream->Read(image);
            ASSERT_EQ(result.status, STATUS_SUCCESS);
            if (result.dataUsed == 0) continue;
            EXPECT_EQ(result.dataUsed, 230400u);
            ASSERT_EQ(image.size(), 230400u);
            EXPECT_GE(result.pictureNumber, lastPicture) << "picture numbers never go back";
            lastPicture = result.pictureNumber;
            EXPECT_GE(result.dropCount, 0);
            ++pictures;
        }
        EXPECT_EQ(pictures, 5);
        std::size_t lit = 0;
        // Counts bytes brighter than 16; more than half of them must be.
        for (std::uint8_t byte : image) lit += byte > 16;
        EXPECT_GT(lit, image.size() / 2) << "the last picture shows the lit chart";

        // 200 is set and read back here. After the restart below, the same store must return it.
        capture::PropertySetting setting{&brightness, 200, false};
        ASSERT_EQ(capture::SetProperty(*host, setting), STATUS_SUCCESS);
        capture::PropertyValue value;
        ASSERT_EQ(capture::GetProperty(*host, brightness, value), STATUS_SUCCESS);
        EXPECT_EQ(value.value, 200);
        EXPECT_EQ(stream->Close(), STATUS_SUCCESS);
    }
    std::string error;
    auto host = capture::EmbeddedHost::Start(options_, error);
    ASSERT_TRUE(host) << error;
    auto stream = Run320(*host);
    ASSERT_TRUE(stream);
    capture::PropertyValue value;
    ASSERT_EQ(capture::GetProperty(*host, brightness, value), STATUS_SUCCESS);
    EXPECT_EQ(value.value, 200) << "the setting came back from the registry";
    // 241 goes through the same call as 200 and is refused with an invalid parameter status.
    capture::PropertySetting outside{&brightness, 241, false};
    EXPECT_EQ(capture::SetProperty(*host, outside), STATUS_INVALID_PARAMETER) << "the driver checks too";
}

TEST_F(CaptureClient, CancelEndsAReadThatWaitsForAFrame)
{
    std::string error;
    auto host = capture::EmbeddedHost::Start(options_, error);
    ASSERT_TRUE(host) << error;
    auto stream = Run320(*host);
    ASSERT_TRUE(stream);
    std::vector<std::uint8_t> image;
    // No packet arrives, so the driver's read waits up to 2 s for a frame; the cancel comes
    // while it waits, long after the worker took it.
    host->camera().setFaultRate(camera::Fault::LostPacket, 1.0);
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    // The read gets the cancel flag. The flag is set 300 ms later, well inside the 2 s wait, so
    // STATUS_CANCELLED shows the wait was cut short.
    const capture::ReadResult cancelled = stream->Read(image, driverhost::kRequestLimit, &cancel);
    canceller.join();
    EXPECT_EQ(cancelled.status, STATUS_CANCELLED) << "the wait was not cut short";
    EXPECT_EQ(cancelled.dataUsed, 0u);

    // With packets arriving again, the stream must go on giving pictures after the cancel.
    host->camera().setFaultRate(camera::Fault::LostPacket, 0.0);
    int pictures = 0;
    for (int read = 0; read < 12 && pictures < 2; ++read) {
        const capture::ReadResult next = stream->Read(image);
        ASSERT_EQ(next.status, STATUS_SUCCESS) << "a later read is not cancelled";
        pictures += next.dataUsed > 0;
    }
    EXPECT_EQ(pictures, 2);
    EXPECT_EQ(stream->Close(), STATUS_SUCCESS);
}

TEST_F(CaptureClient, SecondHostOnTheSameStoreIsRefused)
{
    std::string error;
    auto host = capture::EmbeddedHost::Start(options_, error);
    ASSERT_TRUE(host) << error;
    // Another process's host: the lock is taken on a separate open of the lock file.
    std::string refusal;
    EXPECT_FALSE(camdev::StoreHostLock::Acquire(options_.registryPath, "other", refusal));
    // The refusal names this process's pid as the holder.
    EXPECT_NE(refusal.find("pid " + std::to_string(getpid())), std::string::npos) << refusal;
    // Destroying the host releases its lock, so the next acquire succeeds.
    host.reset();
    EXPECT_TRUE(camdev::StoreHostLock::Acquire(options_.registryPath, "other", refusal)) << refusal;
}

TEST(CaptureSize, ParsesWidthByHeightOnly)
{
    int width = 0, height = 0;
    EXPECT_TRUE(capture::ParseSize("640x480", width, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // Bad inputs: a missing part, a trailing x, spaces, a sign, zero sizes, a suffix and an empty
    // string.
    for (const char* bad : {"640", "640x", "x480", "640x480x", "640 x 480", "-640x480", "0x0", "640x480p", ""}) {
        EXPECT_FALSE(capture::ParseSize(bad, width, height)) << bad;
    }
}

}  // namespace
