// Two cameras at once, each served by a driver host of its own (camdriverd --usb PORT --instance
// NAME), as the packaged unit runs them: clients pick one with --camera, each keeps its own
// settings across a restart, and without a name a client refuses while both run. A host for a
// real camera runs no simulated camera beside it.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "camera/sim_usb_backend.h"
#include "capture_host.h"
#include "host_process.h"
#include "umockdev_camera.h"

namespace {

using namespace std::chrono_literals;
using camdriverd::test::ChildProcess;
using camdriverd::test::ThreadNames;

constexpr auto kStartLimit = 30s;

class TwoCameras : public ::testing::Test {
protected:
    struct Camera {
        std::unique_ptr<kernel::SimUsbBackend> sim;
        std::unique_ptr<usbdevfs::UmockdevCamera> node;
    };

    void SetUp() override
    {
        std::string why;
        if (!usbdevfs::UmockdevCamera::Available(why)) GTEST_SKIP() << why;
        ASSERT_FALSE(dir_.path().empty());
        // Each host's default settings store follows from its instance name below this folder.
        setenv("XDG_STATE_HOME", (dir_.path() / "state").c_str(), 1);
        unsetenv("CAMDEV_REGISTRY");
        unsetenv("CAMDRIVER_CAMERA");
        // toycam finds the camera library through the loader path (a sanitizer hides run paths).
        setenv("LD_LIBRARY_PATH", ZVQM_DIR, 1);
        // Camera A has stored pictures, camera B none: each client sees its own camera's.
        cameras_[0] = Plug({.bus = 1, .address = 2, .port = 1}, true);
        cameras_[1] = Plug({.bus = 1, .address = 3, .port = 2}, false);
    }
    void TearDown() override
    {
        unsetenv("XDG_STATE_HOME");
        unsetenv("LD_LIBRARY_PATH");
    }
    static Camera Plug(usbdevfs::DeviceOptions where, bool storedPictures)
    {
        camera::CameraOptions options;
        options.storedPictures = storedPictures;
        Camera camera;
        camera.sim = std::make_unique<kernel::SimUsbBackend>(options);
        camera.node = std::make_unique<usbdevfs::UmockdevCamera>(*camera.sim, where);
        return camera;
    }
    std::string root() const { return (dir_.path() / "run").string(); }
    // The host of camera `index`, named by its port path as the packaged unit names it.
    std::unique_ptr<ChildProcess> Host(int index)
    {
        const std::string port = cameras_[index].node->portPath();
        auto host = std::make_unique<ChildProcess>(
            std::vector<std::string>{CAMDRIVERD_PATH, "--runtime-dir", root(), "--usb", port, "--instance", port},
            dir_.path() / ("host-" + port + ".log"));
        EXPECT_TRUE(host->Says("info: ready", kStartLimit)) << host->Output();
        return host;
    }
    // Runs a client to its end; its exit code and output.
    std::pair<int, std::string> Run(std::vector<std::string> argv, const std::string& log)
    {
        ChildProcess client(argv, dir_.path() / log);
        const auto exit = client.Wait(kStartLimit);
        EXPECT_TRUE(exit) << log << ": " << client.Output();
        return {exit.value_or(-1), client.Output()};
    }
    // What camcap --get-properties shows for the camera.
    std::string Properties(const std::string& camera, const std::string& log)
    {
        return Run({CAMCAP_PATH, "--runtime-dir", root(), "--camera", camera, "--get-properties"}, log).second;
    }
    std::pair<int, std::string> Toycam(const std::string& camera, std::vector<std::string> command,
                                       const std::string& log)
    {
        std::vector<std::string> argv{TOYCAM_PATH, "--runtime-dir", root()};
        if (!camera.empty()) argv.insert(argv.end(), {"--camera", camera});
        argv.insert(argv.end(), command.begin(), command.end());
        return Run(argv, log);
    }

    camdriverd::test::ScratchDirectory dir_;
    Camera cameras_[2];
};

TEST_F(TwoCameras, EachHostServesItsCameraWithItsOwnSettings)
{
    auto hostA = Host(0);
    auto hostB = Host(1);
    const std::string a = cameras_[0].node->portPath(), b = cameras_[1].node->portPath();

    // The pictures each client lists are exactly its camera's.
    const std::size_t stored = cameras_[0].sim->camera().pictureCount();
    ASSERT_GT(stored, 0u);
    const auto [listedA, listA] = Toycam(a, {"list"}, "list-a.log");
    EXPECT_EQ(listedA, 0) << listA << hostA->Output();
    EXPECT_NE(listA.find(std::to_string(stored) + " stored"), std::string::npos) << listA;
    const auto [listedB, listB] = Toycam(b, {"list"}, "list-b.log");
    EXPECT_EQ(listedB, 0) << listB << hostB->Output();
    EXPECT_NE(listB.find("0 stored"), std::string::npos) << listB;

    // camcap reaches each by name too, and lists both with their ids.
    const auto [captured, capture] =
        Run({CAMCAP_PATH, "--runtime-dir", root(), "--camera", b, "--frames", "2", "--size", "320x240"}, "camcap.log");
    EXPECT_EQ(captured, 0) << capture << hostB->Output();
    EXPECT_GE(cameras_[1].sim->camera().framesSent(), 2u);
    EXPECT_EQ(cameras_[0].sim->camera().framesSent(), 0u) << "camera A was not asked for video";
    const auto [listed, cameras] = Run({CAMCAP_PATH, "--runtime-dir", root(), "--list-cameras"}, "cameras.log");
    EXPECT_EQ(listed, 0);
    EXPECT_NE(cameras.find(a + "  5a56:5053 usb " + a), std::string::npos) << cameras;
    EXPECT_NE(cameras.find(b + "  5a56:5053 usb " + b), std::string::npos) << cameras;

    // Without a name, both clients refuse and say which cameras there are.
    const auto [unnamedCapture, refusedCapture] =
        Run({CAMCAP_PATH, "--runtime-dir", root(), "--list"}, "unnamed-camcap.log");
    const auto [unnamedToycam, refusedToycam] = Toycam("", {"list"}, "unnamed-toycam.log");
    for (const auto& [exit, output] : {std::pair{unnamedCapture, refusedCapture}, {unnamedToycam, refusedToycam}}) {
        EXPECT_NE(exit, 0) << output;
        EXPECT_NE(output.find("several cameras are served in " + root() + ": " + a + " " + b), std::string::npos)
            << output;
    }

    // A setting changed on one camera is not seen on the other.
    const auto [set, setOutput] = Run({CAMCAP_PATH, "--runtime-dir", root(), "--camera", a, "--frames", "1", "--size",
                                       "320x240", "--set", "brightness=150"},
                                      "set-a.log");
    ASSERT_EQ(set, 0) << setOutput << hostA->Output();
    const std::regex changed(R"(brightness +150 )");
    EXPECT_TRUE(std::regex_search(Properties(a, "show-a.log"), changed));
    EXPECT_FALSE(std::regex_search(Properties(b, "show-b.log"), changed));

    // Host A stops; started again under the same name, its camera's setting is back.
    hostA->Signal(SIGTERM);
    ASSERT_TRUE(hostA->Wait(10s)) << hostA->Output();
    hostA = Host(0);
    const std::string again = Properties(a, "show-a-again.log");
    EXPECT_TRUE(std::regex_search(again, changed)) << again;

    // Hosts of real cameras run no simulated camera: no thread of one in either process. Each
    // thread is named (libusb names its own), the USB event thread among them.
    for (ChildProcess* host : {hostA.get(), hostB.get()}) {
        const auto threads = ThreadNames(host->pid());
        EXPECT_EQ(camdriverd::test::UnnamedThreads(host->pid(), threads, "camdriverd"),
                  camdriverd::test::kRuntimeThreads)
            << "pid " << host->pid();
        bool usbEvents = false;
        for (const auto& [thread, name] : threads) {
            EXPECT_FALSE(name.starts_with("sim-")) << name << " in pid " << host->pid();
            usbEvents = usbEvents || name == "usb-events";
        }
        EXPECT_TRUE(usbEvents) << "pid " << host->pid();
    }
}

}  // namespace
