// The camera for every user the driver host allows: the host runs as one user, its clients as
// other users in the sockets' group (toycam over the camera library, camcap), and a user outside
// that group is told why it is refused. One user holding every connection it may have leaves the
// others their camera. Needs root to switch users (setpriv); skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_host.h"
#include "device_server.h"
#include "host_process.h"

namespace camdriverd::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 20s;
constexpr auto kClientLimit = 60s;

// Ids no account on a test machine uses; setpriv needs no account for them.
constexpr uid_t kHostUser = 47001;
constexpr uid_t kMember = 47002;
constexpr uid_t kOtherMember = 47003;
constexpr uid_t kOutsider = 47004;
constexpr gid_t kSocketGroup = 47100;

struct Result {
    int exit = -1;
    std::string output;
};

class MultiUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "switching to other users needs root";
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
        ASSERT_FALSE(dir_.path().empty());
        // Every folder up to here must be passable for the other users.
        for (std::filesystem::path path = dir_.path(); path != path.root_path(); path = path.parent_path()) {
            struct stat info {};
            if (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0)
                chmod(path.c_str(), info.st_mode | 0005);
        }
        for (uid_t user : {kHostUser, kMember, kOtherMember, kOutsider}) {
            const std::filesystem::path home = Home(user);
            for (const std::filesystem::path& folder : {home, home / "pictures"}) {
                std::filesystem::create_directory(folder);
                ASSERT_EQ(chown(folder.c_str(), user, user), 0);
                chmod(folder.c_str(), 0755);
            }
        }
    }
    std::filesystem::path Home(uid_t user) const { return dir_.path() / ("home" + std::to_string(user)); }
    // In the host user's folder: the host makes it, with its group.
    std::string runtimeDir() const { return (Home(kHostUser) / "run").string(); }
    std::string pictures(uid_t user) const { return (Home(user) / "pictures").string(); }
    std::string store() const { return (Home(kHostUser) / "registry.db").string(); }

    // argv run as `user` (with the sockets' group when `member`), its home and the runtime
    // directory in its environment.
    std::vector<std::string> As(uid_t user, bool member, const std::vector<std::string>& argv) const
    {
        std::vector<std::string> line{"/usr/bin/setpriv", "--reuid=" + std::to_string(user)};
        if (member) {
            line.insert(line.end(), {"--regid=" + std::to_string(user), "--groups=" + std::to_string(kSocketGroup)});
        } else {
            line.insert(line.end(), {"--regid=" + std::to_string(user), "--clear-groups"});
        }
        const std::string home = Home(user).string();
        line.insert(line.end(), {"/usr/bin/env", "HOME=" + home, "XDG_STATE_HOME=" + home + "/state",
                                 "XDG_RUNTIME_DIR=" + home, "CAMDRIVER_RUNTIME_DIR=" + runtimeDir()});
        line.insert(line.end(), argv.begin(), argv.end());
        return line;
    }
    std::unique_ptr<ChildProcess> StartHost()
    {
        // The host's user with the sockets' group as its own: its folder and sockets get that group.
        auto host = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(kHostUser),
                                     "--regid=" + std::to_string(kSocketGroup), "--clear-groups", CAMDRIVERD_PATH,
                                     "--runtime-dir", runtimeDir(), "--registry", store()},
            dir_.path() / "host.log");
        if (!host->Says("info: ready", kStartLimit)) {
            ADD_FAILURE() << host->Output();
            return nullptr;
        }
        return host;
    }
    Result Run(uid_t user, bool member, const std::vector<std::string>& argv)
    {
        const std::string log = (dir_.path() / ("client" + std::to_string(++runs_) + ".log")).string();
        ChildProcess child(As(user, member, argv), log);
        const auto exit = child.Wait(kClientLimit);
        EXPECT_TRUE(exit) << argv[0] << " did not end";
        return {exit.value_or(-1), child.Output()};
    }
    Result Toycam(uid_t user, bool member, std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), TOYCAM_PATH);
        return Run(user, member, argv);
    }
    Result Camcap(uid_t user, bool member, std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), CAMCAP_PATH);
        return Run(user, member, argv);
    }

    ScratchDirectory dir_;
    int runs_ = 0;
};

TEST_F(MultiUser, MembersOfTheSocketsGroupUseTheCameraAndOthersAreToldWhyNot)
{
    auto host = StartHost();
    ASSERT_TRUE(host);

    const Result list = Toycam(kMember, true, {"list"});
    EXPECT_EQ(list.exit, 0) << list.output;
    EXPECT_NE(list.output.find(" stored"), std::string::npos) << list.output;
    const Result get = Toycam(kMember, true, {"get", "all", "--folder", pictures(kMember)});
    EXPECT_EQ(get.exit, 0) << get.output;
    EXPECT_FALSE(std::filesystem::is_empty(pictures(kMember)));
    const Result settings = Toycam(kMember, true, {"settings", "brightness=150", "gamma=800"});
    EXPECT_EQ(settings.exit, 0) << settings.output;
    EXPECT_NE(settings.output.find("brightness=150"), std::string::npos) << settings.output;
    const Result shown = Toycam(kMember, true, {"settings"});
    EXPECT_NE(shown.output.find("gamma=800"), std::string::npos) << "kept by the driver: " << shown.output;
    const Result capture = Camcap(kMember, true, {"--connect", "--frames", "2", "--size", "320x240"});
    EXPECT_EQ(capture.exit, 0) << capture.output;

    // The store stays the host's: no one else may write it, and no client wrote it directly.
    struct stat info {};
    ASSERT_EQ(stat(store().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kHostUser);
    EXPECT_EQ(info.st_mode & 0022, 0u) << "the store is writable by its owner alone";

    const Result outsiderList = Toycam(kOutsider, false, {"list"});
    EXPECT_EQ(outsiderList.exit, 1) << outsiderList.output;
    EXPECT_NE(outsiderList.output.find("does not serve this user"), std::string::npos) << outsiderList.output;
    const Result outsiderCapture = Camcap(kOutsider, false, {"--connect", "--list"});
    EXPECT_EQ(outsiderCapture.exit, 1) << outsiderCapture.output;
    EXPECT_NE(outsiderCapture.output.find("does not serve this user"), std::string::npos) << outsiderCapture.output;
    EXPECT_EQ(host->Output().find("refused registry"), std::string::npos) << "the library asks only for its own values";
}

TEST_F(MultiUser, OneUserHoldingEverySlotLeavesTheOthersTheirCamera)
{
    auto host = StartHost();
    ASSERT_TRUE(host);
    const auto start = std::chrono::steady_clock::now();
    ChildProcess holder(As(kMember, true, {TEST_CLIENT_PATH, "hold", runtimeDir()}), dir_.path() / "holder.log");
    ASSERT_TRUE(holder.Says("knocked", kClientLimit)) << holder.Output();
    EXPECT_NE(holder.Output().find("holding " + std::to_string(kMaxConnectionsPerUser) +
                                   " refused STATUS_TOO_MANY_OPENED_FILES"),
              std::string::npos)
        << holder.Output();

    const Result busy = Toycam(kMember, true, {"list"});
    EXPECT_EQ(busy.exit, 1) << busy.output;
    EXPECT_NE(busy.output.find("host is busy"), std::string::npos) << busy.output;
    const Result busyCapture = Camcap(kMember, true, {"--connect", "--list"});
    EXPECT_NE(busyCapture.output.find("host is busy"), std::string::npos) << busyCapture.output;

    const Result capture = Camcap(kOtherMember, true, {"--connect", "--frames", "2", "--size", "320x240"});
    EXPECT_EQ(capture.exit, 0) << capture.output;
    const Result get = Toycam(kOtherMember, true, {"get", "all", "--folder", pictures(kOtherMember)});
    EXPECT_EQ(get.exit, 0) << get.output;
    EXPECT_FALSE(std::filesystem::is_empty(pictures(kOtherMember)));

    // Hundreds of refusals, a few log lines: one a second per user, with counts.
    const std::string log = host->Output();
    const std::string refused = "refused uid " + std::to_string(kMember);
    std::size_t lines = 0;
    for (std::size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) ++lines;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(
        lines,
        2u + static_cast<std::size_t>(
                 std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()))
        << log;
}

}  // namespace
}  // namespace camdriverd::test
