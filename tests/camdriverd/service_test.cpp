// camdriverd as a systemd service meets it: readiness and stopping over a notify socket, one log
// format for every line of every layer, and a host out of file descriptors that keeps serving
// its clients without spinning.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "capture_host.h"
#include "host_process.h"

namespace camdriverd::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 20s;

// A datagram socket standing in for systemd's notify socket; the messages the host sends.
class NotifySocket {
public:
    // Binds a datagram socket at path; NOTIFY_SOCKET points the host here, and each notify message
    // arrives as one datagram.
    explicit NotifySocket(const std::filesystem::path& path) : path_(path)
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy stops one byte short, so the zeroed last byte keeps sun_path NUL-terminated; a
        // longer path is cut off.
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~NotifySocket() { close(fd_); }
    // The next message within `limit`; empty when none came.
    std::string Next(std::chrono::milliseconds limit)
    {
        pollfd entry{fd_, POLLIN, 0};
        // poll gives 0 on timeout and -1 on error; both return an empty string, which callers take
        // as no message.
        if (poll(&entry, 1, static_cast<int>(limit.count())) != 1) return {};
        char message[4096];
        const ssize_t got = recv(fd_, message, sizeof message, 0);
        return got > 0 ? std::string(message, static_cast<std::size_t>(got)) : std::string();
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// CPU seconds a process has used (user and system).
double CpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Field 2, the process name, is in parentheses and may itself hold spaces or ')', so parsing
    // starts after the last ')'; the +2 skips the parenthesis and the space, which leaves field 3
    // first.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Fields 14 and 15 of /proc/<pid>/stat are user and system time in clock ticks; index starts
    // at 3 to match the field numbering.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    // Ticks become seconds: at 100 ticks a second, 250 ticks give 2.5 s.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Counts the entries of /proc/<pid>/fd, one for each open descriptor of that process.
int OpenDescriptors(pid_t pid)
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

class Service : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    // setenv changes the whole test process, so unsetting here keeps the notify path away from
    // hosts started by later tests.
    void TearDown() override { unsetenv("NOTIFY_SOCKET"); }
    std::string root() const { return (dir_.path() / "run").string(); }
    // The host's capture socket sits in a "default" folder under the runtime dir given with
    // --runtime-dir.
    std::string hostDir() const { return root() + "/default"; }
    std::unique_ptr<ChildProcess> StartHost()
    {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{CAMDRIVERD_PATH, "--runtime-dir", root(), "--registry",
                                     (dir_.path() / "registry.db").string(), "--no-stored-pictures"},
            dir_.path() / "host.log");
    }
    bool Accepts()
    {
        std::string error;
        bool missing = false;
        // True when a capture client can connect to the host right now; error and missing are
        // filled in but not looked at.
        return capture::SocketLink::Connect(hostDir(), error, missing) != nullptr;
    }

    ScratchDirectory dir_;
};

TEST_F(Service, ReadyOnlyOnceTheSocketsServeAndStoppingAtSigtermOrSighup)
{
    NotifySocket notify(dir_.path() / "notify");
    // Set before each StartHost so that the child inherits it.
    setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        auto host = StartHost();
        std::string message;
        // The host may send other datagrams first, so reading goes on, 1 s at a time, until one
        // holds READY=1 or 20 s have passed.
        for (auto deadline = std::chrono::steady_clock::now() + kStartLimit;
             message.find("READY=1") == std::string::npos && std::chrono::steady_clock::now() < deadline;)
            message = notify.Next(1s);
        ASSERT_NE(message.find("READY=1"), std::string::npos) << host->Output();
        // Connecting right after READY=1 must work, because readiness may only be sent once the
        // capture socket accepts.
        EXPECT_TRUE(Accepts()) << "READY=1 came before the capture socket served";
        EXPECT_NE(message.find("STATUS=camera 5a56:5053 simulated"), std::string::npos) << message;

        host->Signal(signal);
        // The same is done for STOPPING=1, but 10 s of silence ends the wait and the check below
        // fails.
        for (message.clear(); message.find("STOPPING=1") == std::string::npos;) {
            message = notify.Next(10s);
            if (message.empty()) break;
        }
        EXPECT_NE(message.find("STOPPING=1"), std::string::npos) << host->Output();
        ASSERT_TRUE(host->Wait(10s));
    }
}

TEST_F(Service, OutOfDescriptorsTheHostKeepsItsClientsRefusesTheRestAndDoesNotSpin)
{
    auto host = StartHost();
    ASSERT_TRUE(host->Says("info: ready", kStartLimit)) << host->Output();
    std::string error;
    bool missing = false;
    auto client = capture::SocketLink::Connect(hostDir(), error, missing);
    ASSERT_TRUE(client) << error;
    capture::DeviceDescription device;
    ASSERT_EQ(capture::DescribeDevice(*client, device), STATUS_SUCCESS);

    // A few descriptors to spare, then many clients.
    const rlimit few{static_cast<rlim_t>(OpenDescriptors(host->pid()) + 4),
                     static_cast<rlim_t>(OpenDescriptors(host->pid()) + 4)};
    ASSERT_EQ(prlimit(host->pid(), RLIMIT_NOFILE, &few, nullptr), 0);
    std::vector<int> crowd;
    for (int i = 0; i < 24; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        (hostDir() + "/capture").copy(address.sun_path, sizeof address.sun_path - 1);
        // Each connection only has to reach the listener; whether the host accepts it is the
        // subject of the test, so the result is not checked.
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        crowd.push_back(fd);
    }
    // The host has now failed to accept, and measuring starts only after that.
    ASSERT_TRUE(host->Says("cannot accept connections on capture", 10s)) << host->Output();
    const double before = CpuSeconds(host->pid());
    const auto start = std::chrono::steady_clock::now();
    // Over a second of the crowd waiting, the host works for a few hundredths of it at most.
    std::this_thread::sleep_for(1s);
    const double used = CpuSeconds(host->pid()) - before;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Under 5% of one CPU: a host that retried accept in a loop on a readable listener would use
    // close to all of it.
    EXPECT_LT(used / elapsed, 0.05) << used << " s of CPU in " << elapsed << " s";
    EXPECT_EQ(capture::DescribeDevice(*client, device), STATUS_SUCCESS) << "the existing client is still served";

    for (int fd : crowd) close(fd);
    // Once descriptors are free again, a new client is served.
    bool served = false;
    // Tried every 50 ms for up to 10 s, because the host frees descriptors only as it sees the
    // crowd's connections close.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !served && std::chrono::steady_clock::now() < deadline;) {
        auto newcomer = capture::SocketLink::Connect(hostDir(), error, missing);
        served = newcomer && capture::DescribeDevice(*newcomer, device) == STATUS_SUCCESS;
        if (!served) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(served) << host->Output();
    client.reset();
    host->Signal(SIGTERM);
    ASSERT_TRUE(host->Wait(10s));
    const std::string log = host->Output();
    // 24 connections and a second of waiting must give far fewer than 200 lines: refusals are
    // summed into a count line like the one checked next.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n') < 200, true) << "the refusals are not logged one by one";
    EXPECT_NE(log.find("were refused for want of descriptors"), std::string::npos) << log;
}

TEST_F(Service, EveryLogLineCarriesItsLevelAndTheJournalGetsPriorities)
{
    for (const bool journal : {false, true}) {
        const std::filesystem::path logPath = dir_.path() / "host.log";
        // Creates or empties the log file before the host starts, so it has a device and inode to
        // name.
        std::ofstream(logPath).flush();
        if (journal) {
            struct stat info {};
            ASSERT_EQ(stat(logPath.c_str(), &info), 0);
            // JOURNAL_STREAM holds device:inode of the output systemd connected to the journal; a
            // host whose output matches it writes syslog priority prefixes instead of level words.
            setenv("JOURNAL_STREAM", (std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)).c_str(), 1);
        }
        auto host = StartHost();
        // <6> is the syslog priority for informational messages, the journal form of "info: ".
        ASSERT_TRUE(host->Says(journal ? "<6>ready" : "info: ready", kStartLimit)) << host->Output();
        {
            // A client that connects, streams a frame and goes; then the simulated camera is
            // unplugged, and the host stops.
            std::string error;
            bool missing = false;
            auto link = capture::SocketLink::Connect(hostDir(), error, missing);
            ASSERT_TRUE(link) << error;
            auto stream = RunStream(*link, 320, 240);
            ASSERT_TRUE(stream);
            std::vector<std::uint8_t> image;
            EXPECT_EQ(stream->Read(image).status, STATUS_SUCCESS);
        }
        // SIGUSR2 makes the host unplug its simulated camera, so the log also holds lines from the
        // unplug path.
        host->Signal(SIGUSR2);
        ASSERT_TRUE(host->Says("unplugged", 10s));
        host->Signal(SIGTERM);
        ASSERT_TRUE(host->Wait(10s));
        // Unset before the next round, which starts a host without it.
        unsetenv("JOURNAL_STREAM");
        // Priorities 3, 4 and 6 are err, warning and info, matching the three level words of the
        // plain format.
        const std::regex levelled(journal ? R"(<[346]>.*)" : R"((info|warning|error): .*)");
        std::istringstream lines(host->Output());
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count)
            EXPECT_TRUE(std::regex_match(line, levelled)) << "journal " << journal << ": " << line;
        // More than four lines, so the check covered startup, the client, the unplug and stopping.
        EXPECT_GT(count, 4);
    }
}

}  // namespace
}  // namespace camdriverd::test
