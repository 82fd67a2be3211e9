// camweb as a browser meets it, against a real camdriverd with the simulated camera: the live
// stream's parts, settings that reach the driver, refused requests that change nothing, the
// viewer cap, and SIGTERM with open streams.
#include <gtest/gtest.h>
#include <httplib.h>
#include <turbojpeg.h>

#include <atomic>
#include <regex>
#include <thread>

#include "host_process.h"
#include "registry_test_support.h"

namespace camweb {
namespace {

using namespace std::chrono_literals;
using camdriverd::test::ChildProcess;

// Debug and sanitizer builds start slowly; the simulated camera sends a few VGA frames a second.
constexpr auto kStartLimit = 30s;
// Bounds every wait for stream data: the read timeout of each client and the polling in
// ViewersBecome and WaitForParts. Thirty seconds leaves slow builds time for several frames from a
// camera that sends only a few a second.
constexpr auto kFrameLimit = 30s;
// Passed to camweb as --max-viewers; the cap test opens exactly this many live views and expects
// the next one to get 503.
constexpr int kMaxViewers = 3;
// The boundary line as the body carries it: two dashes, the boundary named in the Content-Type,
// then CRLF (15 bytes). Parts expects the body to start with it and each part to end with CRLF
// followed by it.
const std::string kBoundary = "--camwebframe\r\n";

// Complete JPEG parts in a multipart body (each followed by the next boundary).
std::vector<std::string> Parts(const std::string& body)
{
    std::vector<std::string> parts;
    // A body that does not start with the boundary, such as an error page, yields no parts.
    if (body.rfind(kBoundary, 0) != 0) return parts;
    std::size_t at = kBoundary.size();
    for (;;) {
        // A part's headers end at the first blank line; if that has not arrived yet, parsing
        // stops.
        const auto headersEnd = body.find("\r\n\r\n", at);
        if (headersEnd == std::string::npos) break;
        std::smatch length;
        const std::string headers = body.substr(at, headersEnd - at);
        // Without a Content-Length header a part cannot be delimited, so parsing stops instead of
        // guessing where the JPEG ends.
        if (!std::regex_search(headers, length, std::regex("Content-Length: (\\d+)"))) break;
        const std::size_t size = std::stoul(length[1]);
        const std::size_t start = headersEnd + 4;
        // A part counts only once its bytes, the CRLF and the next boundary have all arrived, so a
        // frame still being streamed is never returned. Example: headers ending at 40 put the data
        // at 44, and a 1000-byte part needs a body of at least 44 + 1000 + 2 + 15 = 1061 bytes.
        if (body.size() < start + size + 2 + kBoundary.size()) break;
        // If the bytes after the declared length are not CRLF and a boundary, the length and the
        // data disagree, so no further part is trusted.
        if (body.compare(start + size, 2 + kBoundary.size(), "\r\n" + kBoundary) != 0) break;
        parts.push_back(body.substr(start, size));
        // The next part's headers begin right after the boundary line that closed this one.
        at = start + size + 2 + kBoundary.size();
    }
    return parts;
}

// The port a started camweb says it serves on, and the change token of its page.
void ReadServedPage(ChildProcess& web, int& port, std::string& token)
{
    std::smatch served;
    const std::string output = web.Output();
    // camweb listens on port 0, so the port the system picked is known only from the URL it logs.
    ASSERT_TRUE(std::regex_search(output, served, std::regex("http://127\\.0\\.0\\.1:(\\d+)/"))) << output;
    port = std::stoi(served[1]);
    const auto page = httplib::Client("127.0.0.1", port).Get("/");
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    std::smatch found;
    // The change token is the 64 hex digits in a content attribute of the page; every settings
    // request must send it back in X-Camweb-Token.
    ASSERT_TRUE(std::regex_search(page->body, found, std::regex("content=\"([0-9a-f]{64})\"")));
    token = found[1];
}

// Each test gets a fresh temporary directory, a camdriverd with its own registry file, and a
// camweb that reaches it through the shared runtime directory.
class Camweb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every path the processes use lies inside this directory, so nothing can start without
        // it.
        ASSERT_FALSE(dir_.path().empty());
        daemon_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{CAMDRIVERD_PATH, "--runtime-dir", runtimeDir(), "--registry",
                                     (dir_.path() / "registry.db").string(), "--no-stored-pictures"},
            dir_.path() / "camdriverd.log");
        // camweb is started only after the daemon logs that it is ready, so it starts against a
        // running daemon.
        ASSERT_TRUE(daemon_->Says("info: ready", kStartLimit)) << daemon_->Output();
        web_ = std::make_unique<ChildProcess>(std::vector<std::string>{CAMWEB_PATH, "--runtime-dir", runtimeDir(),
                                                                       "--listen", "127.0.0.1:0", "--linger-ms", "200",
                                                                       "--max-viewers", std::to_string(kMaxViewers)},
                                              dir_.path() / "camweb.log");
        ASSERT_TRUE(web_->Says("camweb: serving", kStartLimit)) << web_->Output();
        // The port and token read here are used by every request helper and by LiveViewer.
        ReadServedPage(*web_, port_, token_);
    }
    void TearDown() override
    {
        // The null checks cover a SetUp that failed early and a test that has already reset web_;
        // camweb is stopped before the daemon it is a client of.
        if (web_) {
            web_->Signal(SIGTERM);
            web_->Wait(5s);
        }
        if (daemon_) {
            daemon_->Signal(SIGTERM);
            daemon_->Wait(10s);
        }
    }
    std::string runtimeDir() const { return (dir_.path() / "run").string(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // A new client per call; its read timeout gives the server as long as a frame may take before
    // a request fails.
    httplib::Client Client() const
    {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(kFrameLimit);
        return client;
    }
    // Sends exactly the given headers, so the tests can leave out or alter the token, Host, Origin
    // or Sec-Fetch-Site.
    httplib::Result PostSetting(const httplib::Headers& headers, const std::string& body)
    {
        return Client().Post("/api/settings", headers, body, "application/json");
    }
    // Brightness as camcap reads it from the driver; camcap needs the stream, which camweb gives up
    // once nobody uses it, so it is asked until it gets it.
    int CamcapBrightness(const std::string& camera = "default")
    {
        // Each attempt runs a fresh camcap with its own log, and succeeds only on exit 0 with a
        // brightness line. Any other result is retried after 100 ms until kStartLimit passes.
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        for (int attempt = 0; std::chrono::steady_clock::now() < deadline; ++attempt) {
            ChildProcess camcap(
                {CAMCAP_PATH, "--connect", "--runtime-dir", runtimeDir(), "--camera", camera, "--get-properties"},
                dir_.path() / ("camcap-" + camera + std::to_string(attempt) + ".log"));
            const auto exit = camcap.Wait(kStartLimit);
            std::smatch value;
            const std::string output = camcap.Output();
            if (exit && *exit == 0 && std::regex_search(output, value, std::regex("brightness +(\\d+)")))
                return std::stoi(value[1]);
            std::this_thread::sleep_for(100ms);
        }
        // -1 matches no expected brightness, so the caller's check fails too.
        ADD_FAILURE() << "camcap never read the settings";
        return -1;
    }
    int Viewers()
    {
        // -1 when the request fails or the field is absent, so ViewersBecome keeps polling rather
        // than matching.
        const auto status = Client().Get("/api/status");
        if (!status) return -1;
        std::smatch viewers;
        return std::regex_search(status->body, viewers, std::regex("\"viewers\":(\\d+)")) ? std::stoi(viewers[1]) : -1;
    }

    // Polls every 20 ms; false once kFrameLimit passes without the count.
    bool ViewersBecome(int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + kFrameLimit;
        while (Viewers() != count) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    camdev::test::TempDirectory dir_;
    std::unique_ptr<ChildProcess> daemon_;
    std::unique_ptr<ChildProcess> web_;
    int port_ = 0;
    std::string token_;
};

// A live view in a thread of its own, reading until told to stop or the server ends it.
class LiveViewer {
public:
    // The thread starts in the member initialiser list; thread_ is declared last, so the mutex,
    // body and flags are constructed before the thread can touch them.
    explicit LiveViewer(int port)
        : thread_([this, port] {
              httplib::Client client("127.0.0.1", port);
              client.set_read_timeout(kFrameLimit);
              const auto result = client.Get(
                  "/live.mjpg",
                  [this](const httplib::Response& response) {
                      // Recorded from the response headers, before any body arrives.
                      status_ = response.status;
                      return true;
                  },
                  [this](const char* data, std::size_t size) {
                      std::lock_guard lock(mutex_);
                      body_.append(data, size);
                      // Returning false cancels the request, so stop_ takes effect on the next
                      // chunk received.
                      return !stop_;
                  });
              // Set however the read ends: the server closing the stream, the read timeout, or a
              // cancel through stop_.
              ended_ = true;
              (void)result;
          })
    {}
    // join returns only once the read ends: on the next chunk after stop_, when the server ends
    // the stream, or at the read timeout.
    ~LiveViewer()
    {
        stop_ = true;
        thread_.join();
    }
    std::size_t PartCount()
    {
        std::lock_guard lock(mutex_);
        return Parts(body_).size();
    }
    // Stops waiting early when the stream has ended, then reports whether enough complete parts
    // arrived.
    bool WaitForParts(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + kFrameLimit;
        while (PartCount() < count && !ended_) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return PartCount() >= count;
    }
    bool ended() const { return ended_; }
    int status() const { return status_; }

private:
    std::mutex mutex_;
    std::string body_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int> status_{0};
    std::thread thread_;
};

TEST_F(Camweb, LiveStreamSendsCompleteVgaJpegPartsAndRefusesViewersBeyondTheCap)
{
    std::string contentType;
    std::string body;
    const auto result = Client().Get(
        "/live.mjpg",
        [&](const httplib::Response& response) {
            contentType = response.get_header_value("Content-Type");
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.get_header_value("Cache-Control"), "no-store");
            EXPECT_FALSE(response.has_header("Access-Control-Allow-Origin"));
            return true;
        },
        [&](const char* data, std::size_t size) {
            body.append(data, size);
            // Stops reading after three complete parts, which also cancels the request.
            return Parts(body).size() < 3;
        });
    EXPECT_EQ(contentType, "multipart/x-mixed-replace; boundary=camwebframe");
    const std::vector<std::string> parts = Parts(body);
    ASSERT_GE(parts.size(), 3u) << body.substr(0, 200);
    tjhandle decoder = tjInitDecompress();
    for (const std::string& jpeg : parts) {
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        // The header check proves each part is a JPEG of 640 by 480; the full decode below proves
        // its data is complete.
        ASSERT_EQ(tjDecompressHeader3(decoder, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &width,
                                      &height, &subsampling, &colourspace),
                  0);
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        std::vector<unsigned char> pixels(640 * 480 * 3);
        // Pitch 0 means rows of width times 3 bytes for TJPF_RGB, matching the buffer.
        EXPECT_EQ(tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                                pixels.data(), 640, 0, 480, TJPF_RGB, 0),
                  0)
            << tjGetErrorStr2(decoder);
    }
    tjDestroy(decoder);

    // The closed view frees its place once camweb's next write to it fails.
    ASSERT_TRUE(ViewersBecome(0));
    std::vector<std::unique_ptr<LiveViewer>> viewers;
    for (int i = 0; i < kMaxViewers; ++i) viewers.push_back(std::make_unique<LiveViewer>(port_));
    // Waiting for a frame on each view makes sure all of them hold a place before the count is
    // checked.
    for (auto& viewer : viewers) ASSERT_TRUE(viewer->WaitForParts(1));
    EXPECT_EQ(Viewers(), kMaxViewers);
    // One view beyond the cap must be refused at once with 503 and a message naming the cap.
    const auto refused = Client().Get("/live.mjpg");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_NE(refused->body.find("at most 3 live views"), std::string::npos) << refused->body;
    for (auto& viewer : viewers) EXPECT_FALSE(viewer->ended()) << "a refused viewer disturbed the others";
    // Destroying the viewers cancels their reads; camweb frees each place when its next write
    // fails.
    viewers.clear();
    EXPECT_TRUE(ViewersBecome(0));
}

TEST_F(Camweb, SettingsReachTheDriverAndRefusedRequestsChangeNothing)
{
    const auto settings = Client().Get("/api/settings");
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings->status, 200) << settings->body;
    // The simulated camera's brightness range; the later checks rely on the default of 120 and the
    // maximum of 240.
    EXPECT_NE(settings->body.find(R"("default":120,"hasAutomatic":false,"maximum":240)"), std::string::npos)
        << settings->body;

    const std::string change = R"({"name":"brightness","value":50})";
    struct Refused {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    // Every refusal carries a valid body and differs only in headers: a foreign Host gets 421,
    // while a missing or wrong token, a cross-site Origin or a cross-site Sec-Fetch-Site gets 403.
    const Refused refusals[] = {
        {"a wrong Host",
         {{"Host", "camera.attacker.example:" + std::to_string(port_)}, {"X-Camweb-Token", token_}},
         421},
        {"no token", {}, 403},
        {"a wrong token", {{"X-Camweb-Token", std::string(64, '0')}}, 403},
        {"a cross-site Origin", {{"X-Camweb-Token", token_}, {"Origin", "http://attacker.example"}}, 403},
        {"a cross-site fetch", {{"X-Camweb-Token", token_}, {"Sec-Fetch-Site", "cross-site"}}, 403},
    };
    for (const Refused& refusal : refusals) {
        const auto result = PostSetting(refusal.headers, change);
        ASSERT_TRUE(result) << refusal.what;
        EXPECT_EQ(result->status, refusal.status) << refusal.what << ": " << result->body;
        EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
    }
    // Read back through camcap, a separate client of the driver, so the value is the driver's and
    // not camweb's.
    EXPECT_EQ(CamcapBrightness(), 120) << "a refused request changed the setting";

    const auto set = PostSetting({{"X-Camweb-Token", token_}}, R"({"name":"brightness","value":200})");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200) << set->body;
    // 241 is one above the maximum of 240, so it is refused with 409 and the brightness stays 200.
    const auto outOfRange = PostSetting({{"X-Camweb-Token", token_}}, R"({"name":"brightness","value":241})");
    ASSERT_TRUE(outOfRange);
    EXPECT_EQ(outOfRange->status, 409) << outOfRange->body;
    EXPECT_EQ(CamcapBrightness(), 200);

    // Reset must return brightness to its default of 120.
    const auto reset = Client().Post("/api/settings/reset", {{"X-Camweb-Token", token_}}, "{}", "application/json");
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->status, 200) << reset->body;
    EXPECT_EQ(CamcapBrightness(), 120) << web_->Output() << daemon_->Output();
}

TEST_F(Camweb, CameraOptionChoosesTheDriverHostByItsInstanceName)
{
    // A second daemon in the same runtime directory, told apart by its instance name and using its
    // own registry file.
    ChildProcess other({CAMDRIVERD_PATH, "--runtime-dir", runtimeDir(), "--instance", "other", "--registry",
                        (dir_.path() / "registry-other.db").string(), "--no-stored-pictures"},
                       dir_.path() / "camdriverd-other.log");
    ASSERT_TRUE(other.Says("info: ready", kStartLimit)) << other.Output();
    // This camweb must reach only the "other" instance, while the fixture's camweb stays attached
    // to the default one.
    ChildProcess web({CAMWEB_PATH, "--runtime-dir", runtimeDir(), "--camera", "other", "--listen", "127.0.0.1:0",
                      "--linger-ms", "200"},
                     dir_.path() / "camweb-other.log");
    ASSERT_TRUE(web.Says("camweb: serving", kStartLimit)) << web.Output();
    int port = 0;
    std::string token;
    ReadServedPage(web, port, token);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(kFrameLimit);

    const auto set = client.Post("/api/settings", {{"X-Camweb-Token", token}}, R"({"name":"brightness","value":200})",
                                 "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200) << set->body;
    EXPECT_EQ(CamcapBrightness("other"), 200);
    // Proves the change reached only the named instance.
    EXPECT_EQ(CamcapBrightness("default"), 120) << "the other camera's setting moved";
    web.Signal(SIGTERM);
    EXPECT_TRUE(web.Wait(5s));
    other.Signal(SIGTERM);
    EXPECT_TRUE(other.Wait(10s));

    // A camera name containing a path part is refused at start with exit code 2 and a message,
    // before anything is served.
    ChildProcess misnamed({CAMWEB_PATH, "--runtime-dir", runtimeDir(), "--camera", "../default"},
                          dir_.path() / "camweb-misnamed.log");
    const auto exit = misnamed.Wait(kStartLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, 2);
    EXPECT_NE(misnamed.Output().find("cannot be a camera's name"), std::string::npos) << misnamed.Output();
}

TEST_F(Camweb, SigtermWithThreeOpenStreamsEndsThemAndExitsWithinOneSecond)
{
    std::vector<std::unique_ptr<LiveViewer>> viewers;
    for (int i = 0; i < 3; ++i) viewers.push_back(std::make_unique<LiveViewer>(port_));
    for (auto& viewer : viewers) ASSERT_TRUE(viewer->WaitForParts(1));
    const auto start = std::chrono::steady_clock::now();
    web_->Signal(SIGTERM);
    // The wait is capped at 1 s; a process still running after that fails the test below.
    const auto exit = web_->Wait(1s);
    const auto took = std::chrono::steady_clock::now() - start;
    // If the 1 s wait ran out, this waits 5 s more so the process has ended before the failure is
    // reported.
    ASSERT_TRUE(exit || web_->Wait(5s)) << web_->Output();
    ASSERT_TRUE(exit) << "camweb still ran 1 s after SIGTERM: " << web_->Output();
    EXPECT_EQ(*exit, 0) << web_->Output();
    EXPECT_LT(took, 1s);
    // After camweb exits, each open stream must end on the client side within 5 s.
    for (auto& viewer : viewers) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!viewer->ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(viewer->ended());
    }
    // Dropping web_ keeps TearDown from signalling a process that has already exited.
    web_.reset();
}

}  // namespace
}  // namespace camweb
