// Library state and device access: handshake, opening in three attempts, stream set-up, close,
// the unplug watch, the lock, the handle shared with the watch, message texts.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "device_access.h"
#include "driver/still_device_contract.h"
#include "library_fixture.h"
#include "messages.h"
#include "resource_text.h"
#include "unplug_watch.h"
#include "user/modules.h"

namespace apitest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Registry key shared by the library and the fake driver, taken from the driver contract; the
// open-request value and the connect value used below both live under it.
constexpr const char* kKey = still_device::kClientKey;

// Copies the control codes the fake device recorded from index `from` to the end. The copy is made
// under the device mutex because the library's threads may append while this runs. If `from`
// equals the current count, the result is empty.
std::vector<std::uint32_t> CodesSince(FakeStillDevice& device, std::size_t from)
{
    std::lock_guard lock(device.mutex);
    std::vector<std::uint32_t> codes;
    for (std::size_t i = from; i < device.controls.size(); ++i) codes.push_back(device.controls[i].code);
    return codes;
}

TEST_F(LibraryTest, InitAsksForTheDeviceOpensItOnceAndOpenSetsTheStreamUp)
{
    // Init must wait at least 2000 ms before it returns 1, so the elapsed time is measured around
    // the call.
    const auto start = Clock::now();
    ASSERT_EQ(ToyCam_Init(), 1);
    EXPECT_GE(Clock::now() - start, 2000ms);
    DWORD request = 0;
    // Init wrote 58 to the open-request value. It is reset to 0 here so that the second Init can
    // show it writes nothing.
    ASSERT_TRUE(GetDword(kKey, still_device::kOpenRequestValueName, request));
    EXPECT_EQ(request, 58u);
    SetDword(kKey, still_device::kOpenRequestValueName, 0);

    // Already initialised: at once, no registry write, no second open.
    EXPECT_EQ(ToyCam_Init(), 1);
    ASSERT_TRUE(GetDword(kKey, still_device::kOpenRequestValueName, request));
    EXPECT_EQ(request, 0u);
    EXPECT_EQ(device().createCalls, 1);

    // Open(1) sends five controls in order: close stream, then three settings with four-byte
    // inputs 0, 1 and 0, then open stream with input 1. Indices 1 to 4 below match those
    // positions.
    ASSERT_EQ(ToyCam_Open(1), 1);
    EXPECT_EQ(CodesSince(device(), 0),
              (std::vector<std::uint32_t>{still_ioctl::kCloseStream, still_ioctl::kAPDecompress,
                                          still_ioctl::kCompressMode, still_ioctl::kAE, still_ioctl::kOpenStream}));
    {
        std::lock_guard lock(device().mutex);
        EXPECT_EQ(device().controls[1].input, (std::vector<std::uint8_t>{0, 0, 0, 0}));
        EXPECT_EQ(device().controls[2].input, (std::vector<std::uint8_t>{1, 0, 0, 0}));
        EXPECT_EQ(device().controls[3].input, (std::vector<std::uint8_t>{0, 0, 0, 0}));
        EXPECT_EQ(device().controls[4].input, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    }
    // The opened size is what a live read asks for; a refused index leaves it.
    int32_t first = 0, second = 0;
    // The buffer holds the largest frame, 640 × 480 × 3 = 921600 bytes. The read itself asks for
    // the size chosen by Open(1).
    std::vector<std::uint8_t> image(640 * 480 * 3);
    // Index 3 is refused with 0 and does not change the open size. The later live read therefore
    // still asks for the size chosen by Open(1): 320 × 240 × 3 = 230400 bytes.
    EXPECT_EQ(ToyCam_Open(3), 0);
    ASSERT_EQ(ToyCam_DualMode(0, &first, &second), 1);
    EXPECT_EQ(ToyCam_PC_ReadImage(image.data()), 1);
    {
        std::lock_guard lock(device().mutex);
        ASSERT_FALSE(device().readSizes.empty());
        EXPECT_EQ(device().readSizes.back(), 320u * 240 * 3);
    }
    // Open clears the live stream: no read until the next mode switch.
    ASSERT_EQ(ToyCam_Open(2), 1);
    // The read count taken here shows that the refused live read after Open(2) never reaches the
    // device.
    const std::size_t reads = device().readSizes.size();
    EXPECT_EQ(ToyCam_PC_ReadImage(image.data()), 0);
    EXPECT_EQ(device().readSizes.size(), reads);

    // Close sends only the close-stream control and closes the handle once. A second Close still
    // returns 1 but closes nothing more, so closeCalls stays at 1.
    const std::size_t before = ControlsSent();
    EXPECT_EQ(ToyCam_Close(), 1);
    EXPECT_EQ(CodesSince(device(), before), (std::vector<std::uint32_t>{still_ioctl::kCloseStream}));
    EXPECT_EQ(device().closeCalls, 1);
    EXPECT_TRUE(device().openHandles.empty());
    EXPECT_EQ(ToyCam_Close(), 1);
    EXPECT_EQ(device().closeCalls, 1);
    EXPECT_TRUE(messages().empty());
}

TEST_F(LibraryTest, InitWithoutTheDeviceTriesThreeTimesThenSaysSo)
{
    // With the fake device absent, every CreateFile attempt in Init fails.
    device().present = false;
    const auto start = Clock::now();
    EXPECT_EQ(ToyCam_Init(), 0);
    // Init makes three attempts and waits at least 4000 ms in total. It shows one open-failed
    // message, starts no watch timer and leaves the library uninitialised.
    EXPECT_GE(Clock::now() - start, 4000ms);
    EXPECT_EQ(device().createCalls, 3);
    EXPECT_EQ(messages(), std::vector<std::string>{kOpenFailedText});
    EXPECT_EQ(zvqm::g_lib.watchTimerId, 0u);
    EXPECT_EQ(zvqm::g_lib.initialised, 0);
    // Presetting count to -1 shows that the failing export leaves its output unwritten.
    int32_t count = -1;
    EXPECT_EQ(ToyCam_DSC_GetPicNum(&count), 0);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(messages().size(), 1u);  // no handle to lose: nothing more is shown
}

TEST_F(LibraryTest, UnplugAnnouncedInTheRegistryClosesTheDeviceOnceAndForGood)
{
    // Writing 100 to the connect value announces an unplug. The loop polls for up to 500 × 20 ms =
    // 10 s until the watch has shown its message.
    OpenStillCamera();
    SetDword(kKey, still_device::kConnectValueName, 100);
    for (int i = 0; i < 500 && messages().empty(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(messages(), std::vector<std::string>{kIoErrorText});
    DWORD value = 1;
    // The watch resets the connect value to 0 and closes the device handle.
    ASSERT_TRUE(GetDword(kKey, still_device::kConnectValueName, value));
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(device().openHandles.empty());

    // Every device export fails from now on, also after closing and initialising again.
    const std::size_t sent = ControlsSent();
    // From here, every export that uses the device returns 0 and sends no control, even after
    // Close and a fresh Init that returns 1.
    int32_t count = 0, first = 0, second = 0;
    EXPECT_EQ(ToyCam_DSC_GetPicNum(&count), 0);
    EXPECT_EQ(ToyCam_Close(), 1);
    ASSERT_EQ(ToyCam_Init(), 1);
    EXPECT_EQ(ToyCam_Open(0), 0);
    EXPECT_EQ(ToyCam_DualMode(1, &first, &second), 0);
    EXPECT_EQ(ControlsSent(), sent);
    EXPECT_EQ(messages().size(), 1u);
}

TEST_F(LibraryTest, UnplugWatchLooksAtTheLowByteOnly)
{
    struct Case {
        DWORD value;
        bool unplugged;
    };
    // Only values whose low byte is 100 count as an unplug: 0x164 has low byte 0x64, which is 100.
    // The values 0 and 1 do not count.
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{0x164, true}, Case{100, true}}) {
        // connected is set back to 1 before each case, because an unplug case clears it to 0.
        zvqm::g_lib.connected = 1;
        SetDword(kKey, still_device::kConnectValueName, c.value);
        // The watch is called directly, as a timer callback would call it. No device handle is set
        // here, so an unplug finds nothing to close and shows no message.
        zvqm::UnplugWatch(nullptr, 0, 0, 0);
        DWORD after = 0;
        ASSERT_TRUE(GetDword(kKey, still_device::kConnectValueName, after));
        // An unplug resets the registry value to 0 and clears connected. Any other value is left
        // exactly as written.
        EXPECT_EQ(after, c.unplugged ? 0 : c.value) << c.value;
        EXPECT_EQ(zvqm::g_lib.connected.load(), c.unplugged ? 0 : 1) << c.value;
    }
    EXPECT_TRUE(messages().empty());  // there was no device handle to close
}

TEST_F(LibraryTest, WatchRetiringTheHandleDuringAnIoClosesItWhenTheIoEnds)
{
    // The handle is opened through the library's own function and placed in the holder that the
    // watch shares.
    HANDLE handle = zvqm::OpenDevice(still_device::kName);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    zvqm::g_lib.device.Set(handle);
    {
        // While a Use holds the handle, Retire returns true once and delays the close, so
        // closeCalls stays 0.
        zvqm::DeviceHandle::Use use(zvqm::g_lib.device);
        EXPECT_TRUE(zvqm::g_lib.device.Retire());
        EXPECT_FALSE(zvqm::g_lib.device.Retire());  // only the first caller reports the loss
        EXPECT_EQ(device().closeCalls, 0);
        // A Use taken after Retire gets INVALID_HANDLE_VALUE, not the retired handle.
        zvqm::DeviceHandle::Use late(zvqm::g_lib.device);
        EXPECT_EQ(late.handle(), INVALID_HANDLE_VALUE);
    }
    // The close happens only when the last Use taken before Retire ends, at the closing brace.
    EXPECT_EQ(device().closeCalls, 1);
}

TEST_F(LibraryTest, ExportsWaitForTheLockAndConstantStubsDoNot)
{
    std::atomic<bool> done{false};
    // The test thread holds the library lock, so MaxRes on the other thread must block until it is
    // released.
    EnterCriticalSection(&zvqm::g_lib.lock);
    std::thread caller([&] {
        int32_t width = 0, height = 0;
        ToyCam_MaxRes(&width, &height);
        done = true;
    });
    // SetNightMode and GetNightMode (here with a null pointer) return 0 without taking the lock,
    // so neither call blocks.
    EXPECT_EQ(ToyCam_SetNightMode(1), 0);  // no lock: it returns although another thread holds it
    std::thread stub([] { EXPECT_EQ(ToyCam_GetNightMode(nullptr), 0); });
    stub.join();
    // After 100 ms of waiting, done is still false, which shows MaxRes is waiting for the lock.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done);
    LeaveCriticalSection(&zvqm::g_lib.lock);
    caller.join();
    EXPECT_TRUE(done);
}

TEST(ResourceText, ResourceModuleFirstThenOwnTextsThenDefault)
{
    // The folder name includes the process id, so concurrent runs do not share the file.
    const auto dir = std::filesystem::temp_directory_path() / ("zvqm-text-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "rzvqm505.dll";
    // The text file has a header line followed by lines of the form "id text".
    std::ofstream(file) << "ZVQM-STRINGS 1\n20003 Kein solches Bild in der Kamera\n";

    zvqm::CResourceText text;
    // The loaded file supplies 20003. Ids missing from the file, such as 20004, come from the
    // library's own texts.
    EXPECT_TRUE(text.Load(file.c_str(), zvqm::g_lib.ownModule));
    char buffer[260];
    EXPECT_GT(text.LookUp(20003, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Kein solches Bild in der Kamera");
    EXPECT_GT(text.LookUp(20004, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, kClipTooLargeText);
    char small[8];
    // With an 8-byte buffer, the text is cut to 8 − 1 = 7 characters plus the terminator, and 7 is
    // returned.
    EXPECT_EQ(text.LookUp(20001, small, sizeof small), 7);
    EXPECT_STREQ(small, "I/O err");
    // An unknown id returns 0. Given a fallback, "fallback" is cut to 5 characters to fit a 6-byte
    // buffer.
    EXPECT_EQ(text.LookUp(9999, buffer, sizeof buffer), 0);
    EXPECT_EQ(text.LookUp(9999, buffer, 6, "fallback"), 5);
    EXPECT_STREQ(buffer, "fallb");
    text.Unload();
    // With no module held, the program's own module is asked (here the test program has our table).
    EXPECT_GT(text.LookUp(20003, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, kNoSuchPictureText);

    // Loading a missing file returns false, but lookups still answer from the own table.
    EXPECT_FALSE(text.Load((dir / "missing.dll").c_str(), zvqm::g_lib.ownModule));
    EXPECT_GT(text.LookUp(20015, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Insufficient Resources, please refer to item 1 of \"ReadMe.htm\"");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace apitest
