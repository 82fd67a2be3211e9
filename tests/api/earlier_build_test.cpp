// The earlier build, libzvqm5052: what it does differently from zvqm5053.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imagelib/picture_enlarger.h"
#include "library_fixture.h"

namespace apitest {
namespace {

TEST_F(LibraryTest, EarlierBuildLeavesQvgaPicturesAsTheyAre)
{
    std::vector<std::uint8_t> buffer(imagelib::kVgaBytes);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 13);
    const auto before = buffer;
    EXPECT_EQ(ToyCam_DSC_QVGAtoVGA(buffer.data()), 1);
    EXPECT_EQ(buffer, before);
}

TEST_F(LibraryTest, EarlierBuildReportsTheFirmwareBlocksLastTwoBytes)
{
    OpenStillCamera();
    int32_t first = -1, second = -1;
    device().firmwareLength = 300;  // byte k is k modulo 256
    ASSERT_EQ(ToyCam_GetFWVersion(&first, &second), 1);
    EXPECT_EQ(first, 299 % 256);
    EXPECT_EQ(second, 298 % 256);
    device().firmwareLength = 1;
    ASSERT_EQ(ToyCam_GetFWVersion(&first, &second), 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
}

// A live read in PC-camera mode that fails with the working-set quota error: the help page is
// handed to xdg-open (here a stand-in on the PATH that notes its argument) and message 5 is
// shown; without xdg-open the page's address is printed; any other error shows message 1.
class QuotaTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        folder_ = std::filesystem::temp_directory_path() / ("zvqm-quota-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_ / "bin");
        const char* path = std::getenv("PATH");
        savedPath_ = path != nullptr ? path : "";
        setenv("CAMDEV_WINDOWS_DIR", "/opt/help", 1);
    }
    void TearDown() override
    {
        setenv("PATH", savedPath_.c_str(), 1);
        unsetenv("CAMDEV_WINDOWS_DIR");
        std::filesystem::remove_all(folder_);
        LibraryTest::TearDown();
    }
    // A stand-in for xdg-open that writes its argument into a file.
    void InstallOpener()
    {
        const auto opener = folder_ / "bin" / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (folder_ / "opened").string() << ".tmp'\n"
                              << "/bin/mv '" << (folder_ / "opened").string() << ".tmp' '"
                              << (folder_ / "opened").string() << "'\n";
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        setenv("PATH", (folder_ / "bin").c_str(), 1);
    }
    std::string Opened()
    {
        const auto file = folder_ / "opened";
        for (int i = 0; i < 250 && !std::filesystem::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // PC-camera mode, then one live read that fails with `error`.
    int32_t FailLiveRead(std::uint32_t error)
    {
        EXPECT_EQ(ToyCam_Init(), 1);
        EXPECT_EQ(ToyCam_Open(0), 1);
        int32_t first = 0, second = 0;
        EXPECT_EQ(ToyCam_DualMode(0, &first, &second), 1);
        {
            std::lock_guard lock(device().mutex);
            device().readsFail = true;
            device().readError = error;
        }
        std::vector<std::uint8_t> image(imagelib::kVgaBytes);
        return ToyCam_PC_ReadImage(image.data());
    }

    std::filesystem::path folder_;
    std::string savedPath_;
};

constexpr const char* kInsufficientText = "Insufficient Resources, please refer to item 1 of \"ReadMe.htm\"";
constexpr const char* kHelpPage = "file:///opt/help/twain_32/zvqm505/readme.htm";

TEST_F(QuotaTest, QuotaErrorOpensTheHelpPageAndShowsMessageFive)
{
    InstallOpener();
    EXPECT_EQ(FailLiveRead(ERROR_WORKING_SET_QUOTA), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{kInsufficientText});
    EXPECT_EQ(Opened(), kHelpPage);
    int32_t count = 0;
    EXPECT_EQ(ToyCam_DSC_GetPicNum(&count), 0) << "the camera counts as lost";
}

TEST_F(QuotaTest, WithoutAnOpenerThePagesAddressIsPrinted)
{
    setenv("PATH", (folder_ / "bin").c_str(), 1);  // an empty folder: no xdg-open
    testing::internal::CaptureStderr();
    EXPECT_EQ(FailLiveRead(ERROR_WORKING_SET_QUOTA), 0);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(kHelpPage), std::string::npos) << printed;
    EXPECT_EQ(messages(), std::vector<std::string>{kInsufficientText});
}

TEST_F(QuotaTest, AnyOtherErrorShowsTheIoErrorMessageAndOpensNothing)
{
    InstallOpener();
    EXPECT_EQ(FailLiveRead(ERROR_DEVICE_NOT_CONNECTED), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{kIoErrorText});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "opened"));
}

}  // namespace
}  // namespace apitest
