// camdriverd as other programs meet it: one host per runtime directory, a stale socket replaced,
// a client of another user refused and logged, a client killed mid-read, SIGTERM while a client
// streams, SIGHUP, camcap's client mode, and the names of the host's threads.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "capture_host.h"
#include "host_process.h"

namespace camdriverd::test {
namespace {

using namespace std::chrono_literals;

// The daemon's start with the simulated camera's drivers and its decoding takes a while in a
// debug build; a read of 320x240 takes well under a second.
constexpr auto kStartLimit = 20s;
constexpr auto kStreamLimit = 30s;

class DaemonProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    std::string runtimeDir() const { return (dir_.path() / "run").string(); }
    // The directory of the host with the default instance name.
    std::string hostDir() const { return runtimeDir() + "/default"; }
    std::unique_ptr<ChildProcess> StartDaemon(const std::string& logName, const std::string& registry = "registry.db")
    {
        return std::make_unique<ChildProcess>(std::vector<std::string>{CAMDRIVERD_PATH, "--runtime-dir", runtimeDir(),
                                                                       "--registry", (dir_.path() / registry).string(),
                                                                       "--no-stored-pictures"},
                                              dir_.path() / logName);
    }
    std::unique_ptr<ChildProcess> Client(const std::string& mode, const std::string& logName)
    {
        return std::make_unique<ChildProcess>(std::vector<std::string>{TEST_CLIENT_PATH, mode, runtimeDir()},
                                              dir_.path() / logName);
    }
    // Starts the daemon and waits until it serves.
    std::unique_ptr<ChildProcess> ReadyDaemon(const std::string& logName = "daemon.log")
    {
        auto daemon = StartDaemon(logName);
        EXPECT_TRUE(daemon->Says("info: ready", kStartLimit)) << daemon->Output();
        return daemon;
    }
    bool Probe()
    {
        auto probe = Client("probe", "probe.log");
        const auto exit = probe->Wait(10s);
        return exit && *exit == 0;
    }

    ScratchDirectory dir_;
};

TEST_F(DaemonProcess, ASecondHostOnTheSameDirectoryIsRefusedAndAStaleSocketReplaced)
{
    auto first = ReadyDaemon("first.log");
    auto second = StartDaemon("second.log", "other.db");
    const auto refused = second->Wait(10s);
    ASSERT_TRUE(refused);
    EXPECT_NE(*refused, 0);
    EXPECT_NE(second->Output().find("another camdriverd (pid " + std::to_string(first->pid()) + ")"), std::string::npos)
        << second->Output();
    EXPECT_TRUE(Probe()) << "the first host was not disturbed";

    first->Signal(SIGKILL);
    ASSERT_TRUE(first->Wait(5s));
    ASSERT_TRUE(std::filesystem::is_socket(hostDir() + "/capture")) << "a killed host leaves its socket";
    auto third = ReadyDaemon("third.log");
    EXPECT_NE(third->Output().find("replacing the stale"), std::string::npos) << third->Output();
    EXPECT_TRUE(Probe());
}

TEST_F(DaemonProcess, AClientOfAnotherUserIsRefusedAndLogged)
{
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody' on this machine";
    auto daemon = ReadyDaemon();
    // For the test only: the folders and the socket open to everyone, so that only the peer
    // check stands between the other user and the driver.
    for (std::filesystem::path path = dir_.path(); path != path.root_path(); path = path.parent_path()) {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0) chmod(path.c_str(), info.st_mode | 0005);
    }
    chmod(runtimeDir().c_str(), 0755);
    chmod(hostDir().c_str(), 0755);
    chmod((hostDir() + "/capture").c_str(), 0666);
    ChildProcess other({"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                        "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", TEST_CLIENT_PATH, "probe",
                        runtimeDir()},
                       dir_.path() / "other.log");
    const auto exit = other.Wait(10s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, 1) << other.Output();
    EXPECT_NE(other.Output().find("STATUS_ACCESS_DENIED"), std::string::npos) << other.Output();
    EXPECT_TRUE(daemon->Says("warning: refused uid " + std::to_string(nobody->pw_uid), 5s)) << daemon->Output();
    EXPECT_TRUE(Probe()) << "this user is still served";
}

TEST_F(DaemonProcess, AClientKilledMidReadLeavesTheStreamToTheNext)
{
    auto daemon = ReadyDaemon();
    auto first = Client("stream", "first.log");
    ASSERT_TRUE(first->Says("streaming", kStreamLimit)) << first->Output();
    std::this_thread::sleep_for(150ms);  // the client sits in a read now (a frame takes longer)
    first->Signal(SIGKILL);
    ASSERT_TRUE(first->Wait(5s));
    // The host notices the client's end during the read, cancels it and closes the stream.
    ASSERT_TRUE(daemon->Says("connection 1 on capture ended", 10s)) << daemon->Output();
    auto next = Client("stream", "next.log");
    EXPECT_TRUE(next->Says("streaming", kStreamLimit)) << next->Output() << daemon->Output();
    EXPECT_TRUE(Probe()) << "the host keeps serving";
}

TEST_F(DaemonProcess, SigtermWhileAClientStreamsEndsTheReadAndExitsCleanly)
{
    auto daemon = ReadyDaemon();
    auto client = Client("stream", "client.log");
    ASSERT_TRUE(client->Says("streaming", kStreamLimit)) << client->Output();
    const auto signalled = std::chrono::steady_clock::now();
    daemon->Signal(SIGTERM);
    const auto exit = daemon->Wait(5s);
    ASSERT_TRUE(exit) << "the host did not exit within 5 s";
    EXPECT_EQ(*exit, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
    EXPECT_NE(daemon->Output().find("pool allocations outstanding: 0"), std::string::npos) << daemon->Output();
    EXPECT_FALSE(std::filesystem::exists(hostDir() + "/capture")) << "the socket is removed";
    const auto clientExit = client->Wait(5s);
    ASSERT_TRUE(clientExit) << "the client's read hangs";
    EXPECT_NE(client->Output().find("ended "), std::string::npos) << client->Output();
}

TEST_F(DaemonProcess, EveryThreadOfAStreamingHostIsNamedForWhatItDoes)
{
    auto daemon = ReadyDaemon();
    auto client = Client("stream", "client.log");
    ASSERT_TRUE(client->Says("streaming", kStreamLimit)) << client->Output();
    const auto threads = ThreadNames(daemon->pid());
    std::set<std::string> names;
    std::string listed;
    for (const auto& [thread, name] : threads) {
        names.insert(name);
        listed += " " + std::to_string(thread) + ":" + name;
    }
    EXPECT_EQ(UnnamedThreads(daemon->pid(), threads, "camdriverd"), kRuntimeThreads) << "unnamed threads:" << listed;
    EXPECT_EQ(threads.at(daemon->pid()), "camdriverd") << "the main thread (signals) keeps the program's name";
    // Whole names: one longer than the kernel keeps would not be set at all.
    for (const char* role : {"request-worker", "exposure-loop", "still-poll", "dpc-dispatch", "srb-timeouts",
                             "dev-accept", "conn-watch", "conn-capture"}) {
        EXPECT_TRUE(names.contains(role)) << role << " is missing:" << listed;
    }
    // The simulated camera's threads are told apart by their prefix.
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.starts_with("sim-");
    })) << listed;
    daemon->Signal(SIGTERM);
    const auto exit = daemon->Wait(5s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, 0) << daemon->Output();
}

TEST_F(DaemonProcess, SighupStopsTheHostSayingSoAndRemovesItsSockets)
{
    auto daemon = ReadyDaemon();
    daemon->Signal(SIGHUP);
    const auto exit = daemon->Wait(5s);
    ASSERT_TRUE(exit) << "the host did not stop within 5 s";
    EXPECT_EQ(*exit, 0);
    EXPECT_NE(daemon->Output().find("SIGHUP: nothing to reload; stopping"), std::string::npos) << daemon->Output();
    EXPECT_FALSE(std::filesystem::exists(runtimeDir() + "/capture")) << "the socket is removed";
}

TEST_F(DaemonProcess, CamcapUsesTheHostAndSaysWhyASecondCaptureCannotStart)
{
    ChildProcess none({CAMCAP_PATH, "--connect", "--runtime-dir", runtimeDir(), "--list"}, dir_.path() / "none.log");
    ASSERT_TRUE(none.Wait(10s));
    EXPECT_NE(none.Output().find("no camera driver host (camdriverd) is running"), std::string::npos) << none.Output();

    auto daemon = ReadyDaemon();
    auto streaming = Client("stream", "client.log");
    ASSERT_TRUE(streaming->Says("streaming", kStreamLimit)) << streaming->Output();
    ChildProcess second({CAMCAP_PATH, "--runtime-dir", runtimeDir(), "--frames", "2", "--size", "320x240"},
                        dir_.path() / "second.log");
    const auto exit = second.Wait(20s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, 1);
    EXPECT_NE(second.Output().find("another program is probably capturing"), std::string::npos) << second.Output();
    // Settings need no stream of camcap's own: they change the running stream.
    ChildProcess settings({CAMCAP_PATH, "--runtime-dir", runtimeDir(), "--set", "brightness=140", "--get-properties"},
                          dir_.path() / "settings.log");
    const auto set = settings.Wait(kStreamLimit);
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, 0) << settings.Output();
    EXPECT_NE(settings.Output().find("brightness set: now 140"), std::string::npos) << settings.Output();
    EXPECT_NE(settings.Output().find("brightness        140"), std::string::npos) << settings.Output();
    ChildProcess scene({CAMCAP_PATH, "--runtime-dir", runtimeDir(), "--list", "--scene", "photo"},
                       dir_.path() / "scene.log");
    ASSERT_TRUE(scene.Wait(10s));
    EXPECT_NE(scene.Output().find("the simulated camera is camdriverd's"), std::string::npos) << scene.Output();
    streaming.reset();
    // The host closes the killed client's stream once it noticed the client is gone.
    ASSERT_TRUE(daemon->Says("connection 1 on capture ended", 10s)) << daemon->Output();
    // The change was kept: with nobody streaming camcap reads it through a stream of its own.
    ChildProcess kept({CAMCAP_PATH, "--runtime-dir", runtimeDir(), "--get-properties"}, dir_.path() / "kept.log");
    const auto read = kept.Wait(kStreamLimit);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, 0) << kept.Output();
    EXPECT_NE(kept.Output().find("brightness        140"), std::string::npos) << kept.Output();
    ChildProcess capture(
        {CAMCAP_PATH, "--runtime-dir", runtimeDir(), "--frames", "2", "--size", "320x240", "--set", "brightness=150"},
        dir_.path() / "capture.log");
    const auto captured = capture.Wait(kStreamLimit);
    ASSERT_TRUE(captured);
    EXPECT_EQ(*captured, 0) << capture.Output();
    EXPECT_NE(capture.Output().find("brightness set: now 150"), std::string::npos) << capture.Output();
}

}  // namespace
}  // namespace camdriverd::test
