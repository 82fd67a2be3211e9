// Who may use a store: a store this process may only read, and the one-driver-host lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "registry/registry_store.h"
#include "registry/store_host_lock.h"
#include "registry_test_support.h"

namespace camdev::test {
namespace {

constexpr std::string_view kKey = "MACHINE\\SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505\\SW";
// User and group id the child switches to when the test runs as root.
constexpr uid_t kNobody = 65534;

// Reads the whole file as bytes, so the store can be compared before and after.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `body` in a child process that may not write the store's folder or file: as another
// user when this is root (root may write anything), else with the permissions taken away.
// Returns what the body reported; empty when every check held.
std::string RunWithoutWriteAccess(const std::filesystem::path& folder, const std::function<std::string()>& body)
{
    namespace fs = std::filesystem;
    // The other user must reach the folder through the test's private directory.
    fs::permissions(folder.parent_path(), fs::perms::others_exec, fs::perm_options::add);
    // The folder becomes read and search only for everyone, so nothing new can be created in it.
    // The loop below makes each file in it read-only.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    for (const auto& entry : fs::directory_iterator(folder)) {
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    // The child reports its failure text through the pipe. The parent reads until end of file, so
    // messages longer than one buffer still arrive whole.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        std::string failure;
        // setgid must come first, because once setuid has dropped root the process may no longer
        // change its group.
        if (getuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) failure = "cannot become another user";
        if (failure.empty()) failure = body();
        // _exit skips atexit handlers and static destructors, so the child does not run the test
        // framework's shutdown a second time.
        [[maybe_unused]] const ssize_t written = write(pipeFds[1], failure.data(), failure.size());
        _exit(0);
    }
    close(pipeFds[1]);
    std::string failure;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) failure.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Owner permissions are restored so TempDirectory can remove the folder and its files
    // afterwards.
    fs::permissions(folder, fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(folder)) fs::permissions(entry.path(), fs::perms::owner_all);
    // A crash or nonzero exit in the child is reported together with whatever text it managed to
    // send.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child did not finish: " + failure;
    return failure;
}

using StoreAccessTest = RegistryTest;

// The store is written and closed while the folder is still writable. It is then reopened in a
// child that cannot write it.
TEST_F(StoreAccessTest, ReadOnlyStoreIsReadAndRefusesWritesClearly)
{
    const std::filesystem::path folder = dir_.path() / "read-only";
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "registry.db").string();
    {
        RegistryStore store(path);
        const std::uint32_t value = 60;
        ASSERT_EQ(store.WriteValue(kKey, "Brightness", REG_DWORD, &value, sizeof value), STATUS_SUCCESS);
    }
    // Checked before the folder goes read-only: the closed store has left no -wal file beside it.
    ASSERT_FALSE(std::filesystem::exists(path + "-wal")) << "a closed store leaves no log behind";
    const std::string before = ReadFile(path);

    const std::string failure = RunWithoutWriteAccess(folder, [&]() -> std::string {
        RegistryStore store(path);
        RegistryValue value;
        if (store.ReadValue(kKey, "Brightness", &value) != STATUS_SUCCESS) return "read failed: " + store.LastError();
        if (value.data != std::vector<std::uint8_t>{60, 0, 0, 0}) return "read a wrong value";
        const std::uint32_t other = 61;
        if (store.WriteValue(kKey, "Brightness", REG_DWORD, &other, sizeof other) != STATUS_ACCESS_DENIED) {
            return "a write was not refused as access denied";
        }
        if (store.LastError().find("read-only") == std::string::npos ||
            store.LastError().find(path) == std::string::npos) {
            return "unclear error: " + store.LastError();
        }
        if (store.ReadValue(kKey, "Brightness", &value) != STATUS_SUCCESS) return "no read after the refused write";
        std::string error;
        // Taking the host lock must still work although the folder cannot be written.
        if (!StoreHostLock::Acquire(path, "reader", error)) return "a read-only folder refused a host: " + error;
        return {};
    });
    EXPECT_EQ(failure, "");
    // The file is byte for byte the same, so neither the refused write nor the reads changed it.
    EXPECT_TRUE(ReadFile(path) == before) << "the read-only store was changed";
}

// Both acquisitions come from this one process. The second is still refused, and its error names
// the holder, its pid and the store path.
TEST_F(StoreAccessTest, SecondHostIsRefusedWithTheHolderNamed)
{
    std::string error;
    auto first = StoreHostLock::Acquire(storePath(), "first-host", error);
    ASSERT_TRUE(first) << error;
    auto second = StoreHostLock::Acquire(storePath(), "second-host", error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("first-host (pid " + std::to_string(getpid())), std::string::npos) << error;
    EXPECT_NE(error.find(storePath()), std::string::npos) << error;
    // Dropping the first lock frees the store for the next host.
    first.reset();
    EXPECT_TRUE(StoreHostLock::Acquire(storePath(), "second-host", error)) << "the lock goes with its holder";
}

// The child takes the lock and waits in pause. SIGKILL gives it no chance to release anything, so
// only the death of the process can free the lock.
TEST_F(StoreAccessTest, KilledHostLeavesTheStoreFree)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        std::string error;
        auto lock = StoreHostLock::Acquire(storePath(), "doomed-host", error);
        // The child reports whether it holds the lock, so the parent never tests before the lock
        // is taken.
        [[maybe_unused]] const ssize_t written = write(ready[1], lock ? "y" : "n", 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    // Blocks until the child has written its answer.
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    ASSERT_EQ(answer, 'y');
    std::string error;
    EXPECT_FALSE(StoreHostLock::Acquire(storePath(), "me", error));
    EXPECT_NE(error.find("doomed-host"), std::string::npos) << error;
    ASSERT_EQ(kill(holder, SIGKILL), 0);
    // Once waitpid has reaped the child, its lock is expected to be released.
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    EXPECT_TRUE(StoreHostLock::Acquire(storePath(), "me", error)) << error;
}

}  // namespace
}  // namespace camdev::test
