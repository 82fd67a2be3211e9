// Several processes on one store: concurrent writers and readers, and a writer killed mid-way.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "registry_test_support.h"

namespace camdev::test {
namespace {

// Starts the helper with $CAMDEV_REGISTRY naming the store; reportFd (if any) becomes fd 3.
pid_t StartChild(const std::string& store, std::vector<std::string> args, int reportFd = -1)
{
    // argv[0] becomes the helper's path. The report descriptor is always passed as "3" because the
    // child moves it to fd 3 with dup2.
    args.insert(args.begin(), REGISTRY_CHILD_PATH);
    if (reportFd >= 0) args.push_back("3");
    const pid_t pid = fork();
    // The parent gets the pid, or -1 when fork failed, which callers check with ASSERT_GT.
    if (pid != 0) return pid;
    // dup2 clears close-on-exec on the new descriptor. So fd 3 survives execv even though the pipe
    // was made with O_CLOEXEC, while the pipe's original descriptors close at exec.
    if (reportFd >= 0 && dup2(reportFd, 3) < 0) _exit(126);
    // The variable is set only in the child, so the test process's own choice of store stays
    // unchanged.
    setenv(kRegistryPathVariable, store.c_str(), 1);
    std::vector<char*> argv;
    // data() gives writable char pointers into args, which stays alive until execv replaces the
    // process.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // execv returns only on failure. _exit skips the forked copy's destructors and atexit
    // handlers, and codes 127 and 126 keep an exec failure apart from a dup2 failure.
    _exit(127);
}

// Exit status of the child, or -1 (after killing it) when it does not end within the bound.
int WaitChild(pid_t pid, std::chrono::seconds bound = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    // Polls with WNOHANG every 5 ms instead of blocking, so a hung child cannot hold the test past
    // bound.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Kills and then reaps the child so that no zombie is left.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal also gives -1, so it cannot pass as exit status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using RegistrySharingTest = RegistryTest;

TEST_F(RegistrySharingTest, ConcurrentWritersAndReadersShareOneStore)
{
    // The store does not exist yet: the processes also race to create it.
    constexpr std::uint32_t kWriters = 3;
    constexpr std::uint32_t kWrites = 100;
    std::vector<pid_t> children;
    for (std::uint32_t tag = 1; tag <= kWriters; ++tag) {
        // Each tag's reader starts before its writer, so the reader must cope with a counter that
        // does not exist yet.
        children.push_back(StartChild(storePath(), {"read", std::to_string(tag), std::to_string(kWrites)}));
        children.push_back(StartChild(storePath(), {"write", std::to_string(tag), std::to_string(kWrites)}));
    }
    for (pid_t child : children) {
        ASSERT_GT(child, 0);
        EXPECT_EQ(WaitChild(child), 0) << "child " << child;
    }
    // Once every child has ended, each tag's counter must be exactly kWrites and all values
    // 1..kWrites must be present, so no writer lost a value to another writer.
    for (std::uint32_t tag = 1; tag <= kWriters; ++tag) {
        std::uint32_t counter = 0;
        ASSERT_EQ(QueryDword(kSharedKey, CounterName(tag).c_str(), &counter), STATUS_SUCCESS);
        EXPECT_EQ(counter, kWrites);
        for (std::uint32_t i = 1; i <= kWrites; ++i) {
            std::uint32_t value = 0;
            ASSERT_EQ(QueryDword(kSharedKey, ValueName(tag, i).c_str(), &value), STATUS_SUCCESS) << ValueName(tag, i);
            EXPECT_EQ(value, ValueFor(tag, i)) << ValueName(tag, i);
        }
    }
}

// Reads the indices the writer reported until it reported `until` or closed the pipe.
void ReadReports(int fd, std::vector<std::uint32_t>* reports, std::size_t until, std::string* pending)
{
    // A read may end partway through an index, so the bytes collect in pending. Each whole
    // four-byte group becomes a report, and leftover bytes wait for the next call. The function
    // also stops at end of file, on a read error, or after 60 seconds, and poll's 100 ms timeout
    // keeps that deadline checked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (reports->size() < until && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        pending->append(buffer, static_cast<std::size_t>(n));
        while (pending->size() >= sizeof(std::uint32_t)) {
            std::uint32_t index = 0;
            std::memcpy(&index, pending->data(), sizeof index);
            pending->erase(0, sizeof index);
            reports->push_back(index);
        }
    }
}

TEST_F(RegistrySharingTest, KilledWriterLosesNothingItReportedWritten)
{
    constexpr std::uint32_t kTag = 9;
    constexpr std::size_t kReportsBeforeKill = 100;
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe ends out of the helper apart from its fd 3 copy. The read end then
    // sees end of file once the writer dies.
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t writer = StartChild(storePath(), {"write", std::to_string(kTag), "0"}, pipeFds[1]);
    ASSERT_GT(writer, 0);
    // Closes the parent's write end, without which the read end would never reach end of file
    // after the writer's death.
    close(pipeFds[1]);

    std::vector<std::uint32_t> reports;
    std::string pending;
    ReadReports(pipeFds[0], &reports, kReportsBeforeKill, &pending);
    // The kill comes after kReportsBeforeKill reports, or after the 60-second wait if fewer
    // arrived; the later ASSERT_GE catches the second case.
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended on its own";
    // SIZE_MAX makes reading stop only at end of file, now that the only write end died with the
    // writer.
    ReadReports(pipeFds[0], &reports, SIZE_MAX, &pending);  // what it reported before dying
    close(pipeFds[0]);
    ASSERT_GE(reports.size(), kReportsBeforeKill);

    for (std::size_t i = 0; i < reports.size(); ++i) {
        // Indices start at 1 and come once per round, so reports[i] must equal i + 1.
        ASSERT_EQ(reports[i], i + 1) << "reports arrive in order";
        std::uint32_t value = 0;
        ASSERT_EQ(QueryDword(kSharedKey, ValueName(kTag, reports[i]).c_str(), &value), STATUS_SUCCESS)
            << ValueName(kTag, reports[i]);
        EXPECT_EQ(value, ValueFor(kTag, reports[i]));
    }
    std::uint32_t counter = 0;
    ASSERT_EQ(QueryDword(kSharedKey, CounterName(kTag).c_str(), &counter), STATUS_SUCCESS);
    // The counter can be ahead of the last report when the kill fell between the counter write and
    // the report.
    EXPECT_GE(counter, reports.back());
    EXPECT_EQ(WriteDword(kSharedKey, "AfterTheCrash", 1), STATUS_SUCCESS) << "the store stays usable";
}

TEST_F(RegistrySharingTest, KilledBatchWriterLeavesOneWholeGeneration)
{
    constexpr std::uint32_t kTag = 11;
    constexpr std::size_t kReportsBeforeKill = 50;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t writer = StartChild(storePath(), {"batch", std::to_string(kTag), "0"}, pipeFds[1]);
    ASSERT_GT(writer, 0);
    close(pipeFds[1]);
    std::vector<std::uint32_t> reports;
    std::string pending;
    ReadReports(pipeFds[0], &reports, kReportsBeforeKill, &pending);
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ReadReports(pipeFds[0], &reports, SIZE_MAX, &pending);
    close(pipeFds[0]);
    ASSERT_GE(reports.size(), kReportsBeforeKill);

    // The kill lands anywhere, mostly inside a transaction: the values still agree.
    std::uint32_t first = 0;
    ASSERT_EQ(QueryDword(kSharedKey, ValueName(kTag, 0).c_str(), &first), STATUS_SUCCESS);
    // A kill after RtlWriteRegistryValues returned but before the report leaves a newer
    // generation, so first may exceed the last report.
    EXPECT_GE(first, reports.back()) << "a generation reported written is there";
    for (std::uint32_t n = 1; n < kBatchSize; ++n) {
        std::uint32_t value = 0;
        ASSERT_EQ(QueryDword(kSharedKey, ValueName(kTag, n).c_str(), &value), STATUS_SUCCESS);
        EXPECT_EQ(value, first) << ValueName(kTag, n) << " is from another generation";
    }
}

}  // namespace
}  // namespace camdev::test
