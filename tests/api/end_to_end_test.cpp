// The library against the driver host and the simulated camera: the still-image device over its
// socket, the driver's still-camera path and the camera's stored pictures. The host runs in this
// process, so the camera's own records are the ground truth of every picture.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "camdriverd_test_host.h"
#include "camera/scene.h"
#include "driver/still_device_contract.h"
#include "imagelib/raw_image_layout.h"
#include "library_state.h"
#include "loaded_library.h"
#include "registry/win_registry.h"
#include "still_pipeline.h"
#include "user/message_box.h"
#include "zvqm5053.h"

namespace apitest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIoErrorText = "I/O error! Device may be disconnected, please close AP !";
constexpr const char* kNoSuchPictureText = "DSC has no such picture";

struct DecodedItem {
    int frames = 0;
    bool rawExact = true;
};

// PSNR of the picture's own-colour samples against the camera's mosaic (bottom-up BGR picture).
double MosaicPsnr(const std::vector<std::uint8_t>& image, const camera::Mosaic& truth)
{
    double squared = 0;
    for (int y = 0; y < truth.height; ++y) {
        const std::uint8_t* row = &image[static_cast<std::size_t>(truth.height - 1 - y) * truth.width * 3];
        for (int x = 0; x < truth.width; ++x) {
            const int channel = camera::bayerColour(x, y) == camera::BayerColour::Blue    ? 0
                                : camera::bayerColour(x, y) == camera::BayerColour::Green ? 1
                                                                                          : 2;
            const double d = row[3 * x + channel] - truth.at(x, y);
            squared += d * d;
        }
    }
    const double mse = squared / (static_cast<double>(truth.width) * truth.height);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

bool RawEquals(const camera::Mosaic& truth)
{
    const zvqm::StillPipeline& pipeline = *zvqm::g_lib.pictures.pipeline;
    if (pipeline.Width() != truth.width || pipeline.Height() != truth.height) return false;
    for (int y = 0; y < truth.height; ++y)
        for (int x = 0; x < truth.width; ++x)
            if (pipeline.RawImage()[imagelib::RawPixelOffset(truth.width, x, y)] != truth.at(x, y)) return false;
    return true;
}

class EndToEndTest : public CamdriverdTestHost {
protected:
    void SetUp() override
    {
        CamdriverdTestHost::SetUp();
        SetMessageSink(&EndToEndTest::Record, this);
    }
    void TearDown() override
    {
        ToyCam_Close();
        zvqm::g_lib.connected = 1;
        SetMessageSink(nullptr, nullptr);
        CamdriverdTestHost::TearDown();
    }
    std::vector<std::string> messages()
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    void OpenStillCamera()
    {
        ASSERT_EQ(ToyCam_Init(), 1);
        ASSERT_EQ(ToyCam_Open(0), 1);
        int32_t first = -1, second = -1;
        ASSERT_EQ(ToyCam_DualMode(1, &first, &second), 1);
    }
    bool ReadConnectOk(DWORD& value)
    {
        HKEY key = nullptr;
        bool read = RegOpenKeyEx(HKEY_LOCAL_MACHINE, still_device::kClientKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
        DWORD size = sizeof value;
        read = read && RegQueryValueEx(key, still_device::kConnectValueName, nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
        if (key != nullptr) RegCloseKey(key);
        return read;
    }
    // Reads every stored item and checks each picture and frame against the camera's record.
    void DownloadAndCheckAll(bool report)
    {
        int32_t count = 0;
        ASSERT_EQ(ToyCam_DSC_GetPicNum(&count), 1);
        ASSERT_EQ(count, static_cast<int32_t>(host().camera().pictureCount()));
        std::vector<std::uint8_t> image(921600);
        for (int index = 0; index < count; ++index) {
            const camera::StoredItem item = host().camera().storedItem(static_cast<std::size_t>(index) + 1);
            int32_t size = 0, clip = -1;
            ASSERT_EQ(ToyCam_DSC_GetPicInfo(index, &size, &clip), 1);
            ASSERT_FALSE(item.frames.empty());
            EXPECT_EQ(size, item.frames[0].width * item.frames[0].height * 3);
            EXPECT_EQ(clip, (item.type & 0x08) ? 1 : 0);
            int32_t more = 1;
            for (std::size_t frame = 0; frame < item.frames.size(); ++frame) {
                more = 0;
                ASSERT_EQ(ToyCam_DSC_ReadImage(index, image.data(), &more), 1) << index;
                EXPECT_TRUE(RawEquals(item.frames[frame])) << "item " << index << " frame " << frame;
                if (report) {
                    std::printf("item %d%s frame %zu: %dx%d, %s, PSNR of own-colour samples %.1f dB\n", index + 1,
                                clip ? " (clip)" : "", frame, item.frames[frame].width, item.frames[frame].height,
                                (item.bytes.size() > 0 && (item.bytes[item.bytes.size() - 5] & 1)) ? "compressed"
                                                                                                   : "raw",
                                MosaicPsnr(image, item.frames[frame]));
                }
                if (clip == 1) {
                    EXPECT_EQ(more, frame + 1 < item.frames.size() ? 1 : 0);
                }
            }
        }
        EXPECT_EQ(ToyCam_DSC_GetPicInfo(count, nullptr, nullptr), 0);
    }

private:
    static void Record(void* context, const char*, const char* text, UINT)
    {
        auto* self = static_cast<EndToEndTest*>(context);
        std::lock_guard lock(self->mutex_);
        self->messages_.push_back(text);
    }

    std::mutex mutex_;
    std::vector<std::string> messages_;
};

TEST_F(EndToEndTest, EveryStoredPictureAndClipFrameDecodesToTheCamerasRecord)
{
    OpenStillCamera();
    DownloadAndCheckAll(true);
    EXPECT_EQ(messages(), std::vector<std::string>{kNoSuchPictureText});

    // A clip read past its last frame leaves the buffer as it was.
    int32_t count = 0;
    ASSERT_EQ(ToyCam_DSC_GetPicNum(&count), 1);
    for (int index = 0; index < count; ++index) {
        int32_t size = 0, clip = 0, more = 1;
        ASSERT_EQ(ToyCam_DSC_GetPicInfo(index, &size, &clip), 1);
        if (clip == 0) continue;
        std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
        while (more == 1) ASSERT_EQ(ToyCam_DSC_ReadImage(index, image.data(), &more), 1);
        std::fill(image.begin(), image.end(), 0x5A);
        ASSERT_EQ(ToyCam_DSC_ReadImage(index, image.data(), &more), 1);
        EXPECT_EQ(more, 0);
        EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0x5A; }));
    }
}

// Mean blue, green and red of the mid-grey chart patches (the lightest two and the black one left out) in the
// downloaded 320 x 240 chart picture (bottom-up BGR).
struct PatchColour {
    double blue, green, red;
};
std::vector<PatchColour> GreyPatches(const std::vector<std::uint8_t>& image)
{
    constexpr int kWidth = 320, kHeight = 240, kHalf = 8;
    std::vector<PatchColour> patches;
    for (int index = 20; index <= 22; ++index) {
        int cx = 0, cy = 0;
        camera::Scene::patchCentre(index, cx, cy);
        cx /= 2;  // the picture is sub-sampled once
        cy /= 2;
        PatchColour sum{};
        for (int y = cy - kHalf; y < cy + kHalf; ++y)
            for (int x = cx - kHalf; x < cx + kHalf; ++x) {
                const std::uint8_t* p = &image[(static_cast<std::size_t>(kHeight - 1 - y) * kWidth + x) * 3];
                sum.blue += p[0];
                sum.green += p[1];
                sum.red += p[2];
            }
        const double n = 4.0 * kHalf * kHalf;
        patches.push_back({sum.blue / n, sum.green / n, sum.red / n});
    }
    return patches;
}

// A fresh install has no "\COLOR" key: stills keep the pipeline's own white balance, which takes
// a warm light's cast out of the grey patches. A record that turns white balance off leaves it in.
TEST_F(EndToEndTest, StillsUnderAColouredLightAreWhiteBalancedWithoutAColourKey)
{
    camera::CameraOptions warmLight;
    warmLight.lightKelvin = 4000;
    RestartHost(warmLight);
    constexpr int kChartPicture = 1;  // the stored 320 x 240 chart
    const auto download = [&] {
        OpenStillCamera();
        int32_t count = 0, size = 0, clip = -1, more = 0;
        EXPECT_EQ(ToyCam_DSC_GetPicNum(&count), 1);
        EXPECT_EQ(ToyCam_DSC_GetPicInfo(kChartPicture, &size, &clip), 1);
        EXPECT_EQ(size, 320 * 240 * 3);
        std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
        EXPECT_EQ(ToyCam_DSC_ReadImage(kChartPicture, image.data(), &more), 1);
        ToyCam_Close();
        return GreyPatches(image);
    };

    for (const PatchColour& patch : download()) {
        std::printf("no colour key: grey patch blue %.1f green %.1f red %.1f\n", patch.blue, patch.green, patch.red);
        EXPECT_NEAR(patch.red / patch.green, 1.0, 0.06);
        EXPECT_NEAR(patch.blue / patch.green, 1.0, 0.06);
    }

    // A luminance killer maximum of 0 leaves no cell to balance on: the gains stay at 1.0.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, still_device::kClientColourKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr),
              ERROR_SUCCESS);
    const DWORD zero = 0;
    ASSERT_EQ(RegSetValueEx(key, "C008", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero),
              ERROR_SUCCESS);
    RegCloseKey(key);
    for (const PatchColour& patch : download()) {
        std::printf("white balance off: grey patch blue %.1f green %.1f red %.1f\n", patch.blue, patch.green,
                    patch.red);
        EXPECT_GT(patch.red / patch.green, 1.1);
        EXPECT_LT(patch.blue / patch.green, 0.9);
    }
}

TEST_F(EndToEndTest, PropertiesRoundTripThroughTheDriver)
{
    ASSERT_EQ(ToyCam_Init(), 1);
    int32_t values[10] = {};
    ASSERT_EQ(ToyCam_GetProperty(values), 1);
    values[0] = 160;   // brightness
    values[1] = 1300;  // contrast
    values[5] = 800;   // gamma
    ASSERT_EQ(ToyCam_SetProperty(values), 1);
    int32_t read[10] = {};
    ASSERT_EQ(ToyCam_GetProperty(read), 1);
    EXPECT_TRUE(std::equal(std::begin(values), std::end(values), std::begin(read)));
    std::uint8_t defaults[112] = {};
    ASSERT_EQ(ToyCam_GetColorDefault(defaults), 1);
    EXPECT_EQ(defaults[0], 112);  // the table starts with its own size
}

TEST_F(EndToEndTest, FirmwareBlockIsReadInStillCameraModeAndLeavesTheDownloadIntact)
{
    ASSERT_EQ(ToyCam_Init(), 1);
    ASSERT_EQ(ToyCam_Open(0), 1);
    int32_t first = -1, second = -1;
    // In PC-camera mode the device delivers live frames, not the block: nothing is asked for.
    ASSERT_EQ(ToyCam_DualMode(0, &first, &second), 1);
    first = second = -1;
    EXPECT_EQ(ToyCam_GetFWVersion(&first, &second), 0);
    EXPECT_EQ(first, -1);
    ASSERT_EQ(ToyCam_Open(0), 1);
    ASSERT_EQ(ToyCam_DualMode(1, &first, &second), 1);
    ASSERT_EQ(ToyCam_GetFWVersion(&first, &second), 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 3);
    // The block was taken whole: the pictures after it arrive exact.
    DownloadAndCheckAll(false);
}

TEST_F(EndToEndTest, UnplugShowsTheMessageOnceAndEveryExportFailsUntilTheLibraryIsLoadedAgain)
{
    OpenStillCamera();
    host().camera().unplug();
    // The driver notices at its next camera access and announces it in the registry; the
    // export that made it fails and shows the message; the watch then clears the value.
    int32_t count = 0, first = 0, second = 0;
    EXPECT_EQ(ToyCam_DSC_GetPicNum(&count), 0);
    DWORD connectOk = still_device::kConnectGone;
    for (int i = 0; i < 500 && (!ReadConnectOk(connectOk) || connectOk != 0); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(connectOk, 0u);
    std::this_thread::sleep_for(400ms);  // two more watch periods: nothing further is shown
    EXPECT_EQ(messages(), std::vector<std::string>{kIoErrorText});

    std::vector<std::uint8_t> image(921600);
    const std::size_t shown = messages().size();
    EXPECT_EQ(ToyCam_DSC_GetPicNum(&count), 0);
    EXPECT_EQ(ToyCam_DSC_ReadImage(0, image.data(), nullptr), 0);
    EXPECT_EQ(ToyCam_Close(), 1);
    host().camera().plug();
    EXPECT_EQ(ToyCam_Init(), 1);
    EXPECT_EQ(ToyCam_Open(0), 0);
    EXPECT_EQ(ToyCam_DualMode(1, &first, &second), 0);
    EXPECT_EQ(messages().size(), shown);
    ToyCam_Close();

    // A camera plugged in again and the library loaded again work as new.
    RestartHost();
    LoadedLibrary again(folder());
    ASSERT_TRUE(again.loaded());
    EXPECT_EQ(again.call<int32_t()>("ToyCam_Init")(), 1);
    EXPECT_EQ(again.call<int32_t(int32_t)>("ToyCam_Open")(0), 1);
    EXPECT_EQ(again.call<int32_t(int32_t, int32_t*, int32_t*)>("ToyCam_DualMode")(1, &first, &second), 1);
    EXPECT_EQ(again.call<int32_t(int32_t*)>("ToyCam_DSC_GetPicNum")(&count), 1);
    EXPECT_EQ(count, static_cast<int32_t>(host().camera().pictureCount()));
    // The driver stayed loaded across the restart: the new camera's pictures download all the same.
    int32_t size = 0, clip = -1, more = 0;
    ASSERT_EQ(again.call<int32_t(int32_t, int32_t*, int32_t*)>("ToyCam_DSC_GetPicInfo")(0, &size, &clip), 1);
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(size));
    EXPECT_EQ(again.call<int32_t(int32_t, uint8_t*, int32_t*)>("ToyCam_DSC_ReadImage")(0, picture.data(), &more), 1);
    again.call<int32_t()>("ToyCam_Close")();
}

// The device has one request block and one client: a second program is refused at its open and
// its requests (its registry request for the device among them) must not upset the download.
TEST_F(EndToEndTest, ASecondProcessIsTurnedAwayWithoutDisturbingTheDownload)
{
    OpenStillCamera();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        execl(SECOND_CLIENT_PATH, SECOND_CLIENT_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    // Download again and again while the other program tries its luck.
    int status = 0;
    int rounds = 0;
    do {
        DownloadAndCheckAll(false);
        ++rounds;
    } while (waitpid(child, &status, WNOHANG) == 0 && rounds < 100);
    if (rounds == 100) waitpid(child, &status, 0);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(output.find("init: 0"), std::string::npos) << output;
    EXPECT_NE(output.find("message: Failed to open camera !"), std::string::npos) << output;
    std::printf("%d full downloads while the second program tried to open the camera\n", rounds);
}

// A socket that takes connections into its queue but never accepts one: a host that has stopped.
int SilentSocket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        ADD_FAILURE() << "cannot listen at " << path;
    }
    return fd;
}

TEST(SilentHost, InitGivesUpWithinItsBoundAndSaysItCouldNotOpen)
{
    camdev::test::TempDirectory dir;
    const std::filesystem::path run = dir.path() / "run";
    std::filesystem::create_directory(run);
    const int capture = SilentSocket((run / "capture").string());
    const int device = SilentSocket((run / still_device::kName).string());
    setenv("CAMDRIVER_RUNTIME_DIR", run.c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ToyCam_Init(), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 5750ms) << "the header promises 5 s at most";
    EXPECT_EQ(ToyCam_Close(), 1);
    unsetenv("CAMDRIVER_RUNTIME_DIR");
    close(capture);
    close(device);
}

}  // namespace
}  // namespace apitest
