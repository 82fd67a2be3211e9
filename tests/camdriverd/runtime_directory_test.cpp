// The runtime directory: made with its mode, never taken through a link or from someone who could
// plant entries in it, one host at a time; stale sockets replaced, live ones never stolen.
#include "runtime_directory.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "capture_host.h"

namespace camdriverd::test {
namespace {

namespace fs = std::filesystem;

class RuntimeDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    std::string Path(const char* name) const { return (dir_.path() / name).string(); }
    ScratchDirectory dir_;
};

TEST_F(RuntimeDirectoryTest, AMissingDirectoryIsMadeWithItsModeAndLockedForOneHost)
{
    // With a umask of 0077 a plain mkdir would give 0700, so the 0750 checked below shows that
    // Open sets the mode itself. The umask is process-wide, so it is set to 0022 again at the end.
    umask(0077);
    std::string error;
    auto first = RuntimeDirectory::Open(Path("run"), error);
    ASSERT_TRUE(first) << error;
    struct stat info {};
    ASSERT_EQ(stat(Path("run").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    // A second Open on the same path while the first still lives must fail, and its error names
    // the holder by pid; here both Opens come from this test process.
    auto second = RuntimeDirectory::Open(Path("run"), error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("another camdriverd (pid " + std::to_string(getpid()) + ")"), std::string::npos) << error;
    // Destroying the first RuntimeDirectory releases its lock, so the third Open succeeds.
    first.reset();
    auto third = RuntimeDirectory::Open(Path("run"), error);
    EXPECT_TRUE(third) << "the lock goes with its holder: " << error;
    umask(0022);
}

TEST_F(RuntimeDirectoryTest, UnsafeDirectoriesAreRefused)
{
    fs::create_directory(Path("real"));
    fs::create_directory_symlink(Path("real"), Path("link"));
    fs::create_directory(Path("open"));
    // perms::all is 0777, so anyone may write into this folder and plant entries there.
    fs::permissions(Path("open"), fs::perms::all);
    std::ofstream(Path("file")) << "not a directory";
    struct Case {
        const char* name;
        const char* expected;
    };
    // Each name comes with a fragment of the error it must give: a symlink, a world-writable
    // folder, a regular file, and a path whose parent does not exist.
    const Case cases[] = {{"link", "a link is not followed"},
                          {"open", "may be written by anyone"},
                          {"file", "cannot"},
                          {"missing/run", "cannot create"}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(RuntimeDirectory::Open(Path(c.name), error)) << c.name;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    // A relative path is refused as well.
    EXPECT_FALSE(RuntimeDirectory::Open("relative/run", error));
    // Open on the link must refuse before it creates anything, so no lock file appears in the
    // folder the link points to.
    EXPECT_FALSE(fs::exists(Path("real/camdriverd.lock"))) << "nothing was made through the link";
}

TEST_F(RuntimeDirectoryTest, StaleEntriesAreReplacedAndALiveSocketIsNotStolen)
{
    std::string error;
    auto directory = RuntimeDirectory::Open(Path("run"), error);
    ASSERT_TRUE(directory) << error;
    // A socket whose server is gone, and a link someone left where a socket goes.
    const int dead = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, Path("run/capture").c_str());
    ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(dead);
    // A dangling link where the TestCam socket goes; target does not exist, so following the link
    // would create a file there.
    fs::create_symlink(Path("target"), Path("run/TestCam"));
    gid_t group = 0;
    const int capture = directory->Listen("capture", group, error);
    ASSERT_GE(capture, 0) << error;
    // Listen reports the group the socket got, which here is the process's effective gid.
    EXPECT_EQ(group, getegid());
    const int device = directory->Listen("TestCam", group, error);
    ASSERT_GE(device, 0) << error;
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(Path("run/TestCam"))));
    EXPECT_FALSE(fs::exists(Path("target"))) << "the link was removed, not followed";
    // 0660: owner and group may read and write, others nothing.
    EXPECT_EQ(fs::status(Path("run/capture")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
    // The capture socket bound above is live, so a second Listen on its name fails instead of
    // unlinking it.
    EXPECT_EQ(directory->Listen("capture", group, error), -1) << "a live socket is never stolen";
    EXPECT_NE(error.find("live server"), std::string::npos) << error;
    close(capture);
    close(device);
}

}  // namespace
}  // namespace camdriverd::test
