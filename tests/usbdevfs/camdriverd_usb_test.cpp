// camdriverd with --usb, as a person runs it for a real camera: the simulated camera sits behind
// an emulated usbdevfs node in this process, and the driver host (another process) reaches it
// through libusb. It serves camcap, and it ends with a clear message and a non-zero exit when the
// camera is missing, refused or held by a kernel driver.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "camera/sim_usb_backend.h"
#include "capture_host.h"
#include "host_process.h"
#include "umockdev_camera.h"

namespace {

using namespace std::chrono_literals;
using camdriverd::test::ChildProcess;

// Every wait for a child process (a host getting ready, a client or a failing host exiting) is
// bounded by this, so a hang fails the test instead of stalling it.
constexpr auto kStartLimit = 30s;

// One simulated camera behind an emulated usbdevfs node, and a scratch directory that holds the
// runtime folder, the registry and every child's log.
class CamdriverdOverUsb : public ::testing::Test {
protected:
    // Every path below is built from the scratch directory, so the tests stop here if it could not
    // be made.
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    // The camera is plugged in on bus 1 as device 2.
    void Plug(usbdevfs::DeviceOptions device = {})
    {
        // Plug replaces any earlier camera; the node is built on a reference to the backend, so
        // the backend is made first, and node_ is declared after camera_ so the node is destroyed
        // first at the fixture's end.
        camera::CameraOptions options;
        // No stored pictures on this camera; these tests only open it and stream.
        options.storedPictures = false;
        camera_ = std::make_unique<kernel::SimUsbBackend>(options);
        node_ = std::make_unique<usbdevfs::UmockdevCamera>(*camera_, device);
    }
    std::string runtimeDir() const { return (dir_.path() / "run").string(); }
    // Starts camdriverd with its runtime folder and registry in the scratch directory and the
    // given USB options last; the caller then waits for "ready" or for the exit.
    std::unique_ptr<ChildProcess> Host(std::vector<std::string> usbOptions, const std::string& log = "host.log")
    {
        std::vector<std::string> argv{CAMDRIVERD_PATH, "--runtime-dir", runtimeDir(), "--registry",
                                      (dir_.path() / "registry.db").string()};
        argv.insert(argv.end(), usbOptions.begin(), usbOptions.end());
        return std::make_unique<ChildProcess>(argv, dir_.path() / log);
    }

    camdriverd::test::ScratchDirectory dir_;
    std::unique_ptr<kernel::SimUsbBackend> camera_;
    std::unique_ptr<usbdevfs::UmockdevCamera> node_;
};

TEST_F(CamdriverdOverUsb, ServesCamcapAndGivesTheCameraBackAtSigterm)
{
    Plug();
    auto host = Host({"--usb", node_->address()});
    // The host claims the camera's interface once before it reports ready.
    ASSERT_TRUE(host->Says("info: ready", kStartLimit)) << host->Output();
    EXPECT_EQ(node_->claims(), 1);

    // camcap reaches the host through the same runtime folder and writes its three frames as PNG
    // files.
    ChildProcess capture({CAMCAP_PATH, "--connect", "--runtime-dir", runtimeDir(), "--frames", "3", "--size", "320x240",
                          "--png", (dir_.path() / "frames").string()},
                         dir_.path() / "camcap.log");
    const auto captured = capture.Wait(kStartLimit);
    ASSERT_TRUE(captured) << capture.Output();
    EXPECT_EQ(*captured, 0) << capture.Output() << host->Output();
    EXPECT_GE(camera_->camera().framesSent(), 3u) << "the pictures crossed the emulated bus";

    // A clean stop at SIGTERM means exit 0, no pool allocation left over and the interface
    // released exactly once.
    host->Signal(SIGTERM);
    const auto exit = host->Wait(10s);
    ASSERT_TRUE(exit) << host->Output();
    EXPECT_EQ(*exit, 0) << host->Output();
    EXPECT_NE(host->Output().find("pool allocations outstanding: 0"), std::string::npos) << host->Output();
    EXPECT_EQ(node_->releases(), 1) << "the interface is released";
}

TEST_F(CamdriverdOverUsb, RemovalWhileServingEndsTheClientsStreamAndTheHostStopsCleanly)
{
    Plug();
    auto host = Host({"--usb", node_->address()});
    ASSERT_TRUE(host->Says("info: ready", kStartLimit)) << host->Output();
    ChildProcess client({TEST_CLIENT_PATH, "stream", runtimeDir()}, dir_.path() / "client.log");
    ASSERT_TRUE(client.Says("streaming", kStartLimit)) << client.Output() << host->Output();
    // The camera is pulled while the client streams; the client must report its stream ended
    // within 20 s and then exit.
    node_->unplug();
    ASSERT_TRUE(client.Says("ended ", 20s)) << client.Output() << host->Output();
    ASSERT_TRUE(client.Wait(5s));
    // Losing its camera does not stop the host: it still shuts down cleanly at SIGTERM.
    host->Signal(SIGTERM);
    const auto exit = host->Wait(10s);
    ASSERT_TRUE(exit) << host->Output();
    EXPECT_EQ(*exit, 0) << host->Output();
    EXPECT_NE(host->Output().find("pool allocations outstanding: 0"), std::string::npos) << host->Output();
}

TEST_F(CamdriverdOverUsb, MissingRefusedOrBusyCamerasEndTheHostWithAClearMessage)
{
    // An id with no such device, an address with no device (the message shows it zero-padded as
    // 001/009), a word that is no selector, and an interface a kernel driver holds without
    // --detach-kernel-driver.
    struct Case {
        bool kernelDriverBound;
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {false, {"--usb", "5a56:9999"}, "5a56:9999 is not connected"},
        {false, {"--usb", "1/9"}, "001/009 is not connected"},
        {false, {"--usb", "camera"}, "name the camera as VID:PID"},
        {true, {"--usb", "1/2"}, "a kernel driver holds it (run with --detach-kernel-driver"},
    };
    for (const Case& c : cases) {
        usbdevfs::DeviceOptions device;
        device.kernelDriverBound = c.kernelDriverBound;
        // Each case gets a fresh camera, with or without a kernel driver bound to it.
        Plug(device);
        auto host = Host(c.options);
        const auto exit = host->Wait(kStartLimit);
        ASSERT_TRUE(exit) << c.message;
        EXPECT_NE(*exit, 0) << c.message;
        // Exit codes under 128 count as an ordinary exit, higher ones as a crash.
        EXPECT_LT(*exit, 128) << "a clear exit, not a crash: " << host->Output();
        EXPECT_NE(host->Output().find(c.message), std::string::npos) << host->Output();
        // A failing host must neither publish its capture endpoint under the default instance nor
        // claim the interface.
        EXPECT_FALSE(std::filesystem::exists(runtimeDir() + "/default/capture")) << c.message;
        EXPECT_EQ(node_->claims(), 0) << c.message;
        // The node goes before the next case plugs a new camera.
        node_.reset();
    }
}

TEST_F(CamdriverdOverUsb, ANodeTheUserMayNotOpenIsReportedWithWhatToInstall)
{
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody' on this machine";
    Plug();
    // The emulated sysfs is readable to everyone, as the real one is; the other user may make its
    // event socket in the test bed and reach umockdev's socket behind the node. The node itself
    // stays root's (0660), as it is without the udev rule.
    const std::string testbed = std::getenv("UMOCKDEV_DIR") != nullptr ? std::getenv("UMOCKDEV_DIR") : "";
    ASSERT_FALSE(testbed.empty());
    // World-writable with the sticky bit, so nobody can make its event socket in the test bed.
    ASSERT_EQ(chmod(testbed.c_str(), 01777), 0);
    // 001/002 is the node Plug makes by default, bus 1 device 2.
    ASSERT_EQ(chmod((testbed + "/ioctl/dev/bus/usb/001/002").c_str(), 0666), 0);
    // The host runs as nobody, so nobody must own the scratch directory to make its runtime folder
    // and registry there.
    ASSERT_EQ(chown(dir_.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // setpriv switches to nobody's user and group and drops all extra groups before it runs
    // camdriverd, so the host opens the node without root's rights.
    ChildProcess host({"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                       "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", CAMDRIVERD_PATH, "--runtime-dir",
                       runtimeDir(), "--registry", (dir_.path() / "registry.db").string(), "--usb", node_->address()},
                      dir_.path() / "host.log");
    const auto exit = host.Wait(kStartLimit);
    ASSERT_TRUE(exit) << host.Output();
    EXPECT_NE(*exit, 0);
    EXPECT_LT(*exit, 128) << host.Output();
    EXPECT_NE(host.Output().find("no permission to open USB device 001/002"), std::string::npos) << host.Output();
    EXPECT_NE(host.Output().find("udev rule"), std::string::npos) << host.Output();
    // Refused at open, the host never claims the interface.
    EXPECT_EQ(node_->claims(), 0);
}

TEST_F(CamdriverdOverUsb, DetachKernelDriverTakesTheCameraOverAndGivesItBack)
{
    usbdevfs::DeviceOptions device;
    device.kernelDriverBound = true;
    Plug(device);
    // "1/2" selects by bus and device; the flag lets the host take the interface from the kernel
    // driver.
    auto host = Host({"--usb", "1/2", "--detach-kernel-driver"});
    ASSERT_TRUE(host->Says("info: ready", kStartLimit)) << host->Output();
    EXPECT_FALSE(node_->kernelDriverBound());
    host->Signal(SIGTERM);
    const auto exit = host->Wait(10s);
    ASSERT_TRUE(exit) << host->Output();
    EXPECT_EQ(*exit, 0) << host->Output();
    // Stopping the host hands the interface back to the kernel driver.
    EXPECT_TRUE(node_->kernelDriverBound()) << "the kernel driver gets its interface back";
}

}  // namespace
