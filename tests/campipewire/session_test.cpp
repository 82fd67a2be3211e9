// campipewire as desktop apps meet it: a private PipeWire session, camdriverd with the simulated
// camera and the bridge as processes; GStreamer's pipewiresrc as the consumer. One session
// serves every case (they run in order in one process: ctest runs this program as one test).
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "capture_client/capture_stream.h"
#include "capture_client/format_list.h"
#include "capture_client/property_catalogue.h"
#include "capture_client/property_client.h"
#include "capture_client/socket_link.h"
#include "pipewire_session.h"
#include "user/host_directory.h"
#include "video_output.h"

namespace campipewire::test {
namespace {

// The node.name the bridge publishes; every pw-dump lookup here goes by it.
const std::string kNode = "zv_camera.default";

// The simulated camera makes about 6 VGA frames a second and takes a second to start: a few
// frames per case keep the run short.
constexpr int kQvgaFrames = 5;
constexpr int kVgaFrames = 4;
// Each consumer run is given up after this long.
constexpr auto kConsumerLimit = 30s;

struct Picture {
    double mean = 0;
    double deviation = 0;
};

// Luma statistics of one frame in any of the published formats.
Picture Measure(PixelFormat format, const std::uint8_t* frame, int width, int height)
{
    // Only luma counts: the first plane of I420, every other byte of YUY2, or BGR weighted 0.299 R
    // + 0.587 G + 0.114 B.
    const int pixels = width * height;
    double sum = 0, squares = 0;
    for (int i = 0; i < pixels; ++i) {
        double luma = 0;
        switch (format) {
        case PixelFormat::I420: luma = frame[i]; break;
        case PixelFormat::YUY2: luma = frame[2 * i]; break;
        case PixelFormat::BGR: luma = 0.114 * frame[3 * i] + 0.587 * frame[3 * i + 1] + 0.299 * frame[3 * i + 2]; break;
        }
        sum += luma;
        squares += luma * luma;
    }
    const double mean = sum / pixels;
    // The deviation is the root of the mean square less the squared mean, floored at 0 in case
    // rounding takes it below zero.
    return {mean, std::sqrt(std::max(0.0, squares / pixels - mean * mean))};
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // A missing file reads as empty, which the callers then catch as too few frames.
    return {std::istreambuf_iterator<char>(file), {}};
}

class BridgeSession : public ::testing::Test {
protected:
    // Runs once for all cases: the session first, then the driver host until it says ready, then
    // the bridge, with host and bridge on the same runtime folder.
    static void SetUpTestSuite()
    {
        session_ = new PipewireSession;
        std::string error;
        // A failed ASSERT only returns from this function, leaving bridge_ null so that SetUp
        // fails every case.
        ASSERT_TRUE(session_->Start(error)) << error;
        runtime_ = session_->folder() / "cam";
        StartHost();
        bridge_ = new ChildProcess({CAMPIPEWIRE_PATH, "--runtime-dir", runtime_.string()},
                                   session_->folder() / "campipewire.log");
    }
    static void TearDownTestSuite()
    {
        // The bridge stops before the host. The session goes last, because deleting it stops the
        // bus, pipewire and wireplumber and removes the folder.
        for (ChildProcess** process : {&bridge_, &host_}) {
            if (*process != nullptr) (*process)->Signal(SIGTERM);
            delete *process;
            *process = nullptr;
        }
        delete session_;
        session_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(bridge_, nullptr);
        // Earlier cases take the node away, so each case first waits up to 10 s for it to come
        // back.
        ASSERT_TRUE(WaitUntil([] { return session_->FindNode(kNode).has_value(); }, 10s)) << Log();
    }

    static void StartHost()
    {
        host_ = new ChildProcess({CAMDRIVERD_PATH, "--runtime-dir", runtime_.string(), "--registry",
                                  (session_->folder() / "registry.db").string(), "--no-stored-pictures"},
                                 session_->folder() / "camdriverd.log");
        // Waits for the ready line in the host's output before anything tries to reach the host.
        ASSERT_TRUE(host_->Says("info: ready", 10s)) << host_->Output();
    }
    static void StopHost()
    {
        host_->Signal(SIGTERM);
        // A clean stop must end with exit status 0.
        EXPECT_EQ(host_->Wait(5s), 0) << host_->Output();
        delete host_;
        host_ = nullptr;
    }
    static std::string Log() { return bridge_ ? bridge_->Output() : std::string(); }

    // The consumer as a browser or OBS would be: pipewiresrc on the node, caps fixed by us.
    static std::vector<std::string> Consumer(PixelFormat format, int width, int height, int frames,
                                             const std::filesystem::path& file)
    {
        // num-buffers makes gst-launch exit after that many frames. The caps fix the format and
        // size, so the node must offer exactly these. filesink writes the frames back to back into
        // one file.
        return {"/usr/bin/gst-launch-1.0",
                "-q",
                "pipewiresrc",
                "target-object=" + kNode,
                "stream-properties=props,media.type=Video",
                "num-buffers=" + std::to_string(frames),
                "!",
                std::string("video/x-raw,format=") + FormatName(format) + ",width=" + std::to_string(width) +
                    ",height=" + std::to_string(height),
                "!",
                "filesink",
                "location=" + file.string()};
    }
    // Runs one consumer to its end; the frames it received, each checked for size.
    static std::vector<std::vector<std::uint8_t>> Receive(PixelFormat format, int width, int height, int frames)
    {
        // Every call uses the same file, and filesink writes it anew each time.
        const std::filesystem::path file = session_->folder() / "frames.raw";
        std::string output;
        const std::optional<int> status =
            session_->Run(Consumer(format, width, height, frames, file), kConsumerLimit, &output);
        // EXPECT rather than ASSERT, so the frames that did arrive are still split and checked by
        // the caller.
        EXPECT_EQ(status, 0) << output << Log();
        return Split(ReadFile(file), FrameBytes(format, width, height));
    }
    static std::vector<std::vector<std::uint8_t>> Split(const std::vector<std::uint8_t>& bytes, std::size_t frame)
    {
        EXPECT_EQ(bytes.size() % frame, 0u) << "a frame of another size";
        std::vector<std::vector<std::uint8_t>> frames;
        // Only whole frames are cut: 250 bytes in frames of 100 give two frames, and the 50 left
        // over fail the check above.
        for (std::size_t at = 0; at + frame <= bytes.size(); at += frame) {
            frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + frame));
        }
        return frames;
    }
    // -1 when the node is not present.
    static int NodeId() { return session_->FindNode(kNode).value_or(nlohmann::json{{"id", -1}})["id"].get<int>(); }
    // A capture client of the host, as camcap is.
    static std::unique_ptr<capture::SocketLink> Connect()
    {
        std::string error;
        bool missing = false;
        // The host listens under its default instance name inside the shared runtime folder.
        auto link = capture::SocketLink::Connect((runtime_ / devproto::kDefaultInstance).string(), error, missing);
        EXPECT_NE(link, nullptr) << error;
        return link;
    }
    // The capture stream, opened (and running when `run`) for this client; null while another
    // client has it.
    static std::unique_ptr<capture::CaptureStream> OpenCapture(capture::SocketLink& link, bool run = true)
    {
        capture::DeviceDescription device;
        if (!NT_SUCCESS(capture::DescribeDevice(link, device))) return nullptr;
        // Every step must succeed at 320 x 240 with the format's default interval; any failure
        // gives null.
        const capture::VideoFormat* format = capture::FindFormat(device, 320, 240);
        KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
        if (format == nullptr || !NT_SUCCESS(capture::NegotiateFormat(link, *format, negotiated))) return nullptr;
        std::string error;
        auto stream = capture::CaptureStream::Open(link, negotiated, format->defaultFrameInterval, error);
        // With run false, the stream is opened but left stopped.
        if (stream && run && !NT_SUCCESS(stream->SetState(KSSTATE_RUN))) stream.reset();
        return stream;
    }

    static PipewireSession* session_;
    static std::filesystem::path runtime_;
    static ChildProcess* host_;
    static ChildProcess* bridge_;
};

PipewireSession* BridgeSession::session_ = nullptr;
std::filesystem::path BridgeSession::runtime_;
ChildProcess* BridgeSession::host_ = nullptr;
ChildProcess* BridgeSession::bridge_ = nullptr;

TEST_F(BridgeSession, TheNodeShowsItsClassRoleNameAndTheDriversControlRanges)
{
    nlohmann::json node = session_->FindNode(kNode).value();
    nlohmann::json& props = node["info"]["props"];
    EXPECT_EQ(props.value("media.class", ""), "Video/Source");
    EXPECT_EQ(props.value("media.role", ""), "Camera");
    EXPECT_EQ(props.value("media.type", ""), "Video");
    EXPECT_FALSE(props.value("node.description", "").empty());

    auto link = Connect();
    ASSERT_NE(link, nullptr);
    capture::DeviceDescription device;
    ASSERT_TRUE(NT_SUCCESS(capture::DescribeDevice(*link, device)));
    const std::span<const KSPROPERTY_SET> sets(device.propertySets, device.propertySetCount);
    // Each PropInfo entry the node shows must match the range the driver reports for the property
    // with the same name.
    nlohmann::json& info = node["info"]["params"]["PropInfo"];
    std::set<std::string> published;
    for (nlohmann::json& entry : info) {
        const std::string name = entry.value("id", "");
        published.insert(name);
        const capture::NamedProperty* property = capture::FindProperty(name);
        ASSERT_NE(property, nullptr) << name;
        const auto range = capture::FindRange(sets, *property->set, property->id);
        ASSERT_TRUE(range) << name;
        EXPECT_EQ(entry["type"]["min"].get<int>(), range->minimum) << name;
        EXPECT_EQ(entry["type"]["max"].get<int>(), range->maximum) << name;
        EXPECT_EQ(entry["type"]["default"].get<int>(), range->defaultValue.value_or(-1)) << name;
    }
    // Exactly these seven controls are published, and their values sit in a single Props object.
    EXPECT_EQ(published,
              (std::set<std::string>{"brightness", "contrast", "saturation", "hue", "gamma", "sharpness", "exposure"}));
    EXPECT_EQ(node["info"]["params"]["Props"].size(), 1u);
}

TEST_F(BridgeSession, AConsumerReceivesPicturesInEveryFormatAndSize)
{
    struct Case {
        PixelFormat format;
        int width, height, frames;
    };
    for (const Case& c :
         {Case{PixelFormat::BGR, 320, 240, kQvgaFrames}, Case{PixelFormat::I420, 320, 240, kQvgaFrames},
          Case{PixelFormat::YUY2, 320, 240, kQvgaFrames}, Case{PixelFormat::BGR, 640, 480, kVgaFrames},
          Case{PixelFormat::I420, 640, 480, kVgaFrames}, Case{PixelFormat::YUY2, 640, 480, kVgaFrames}}) {
        SCOPED_TRACE(std::string(FormatName(c.format)) + " " + std::to_string(c.width));
        const auto frames = Receive(c.format, c.width, c.height, c.frames);
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(c.frames));
        for (const auto& frame : frames) {
            const Picture picture = Measure(c.format, frame.data(), c.width, c.height);
            // The mean must lie between black and white, with enough spread to be a picture rather
            // than a flat field.
            EXPECT_GT(picture.mean, 40) << "black";
            EXPECT_LT(picture.mean, 220) << "white";
            EXPECT_GT(picture.deviation, 15) << "no picture";
        }
        // The camera's moving content and noise: consecutive pictures differ.
        EXPECT_NE(frames.front(), frames.back());
    }
}

TEST_F(BridgeSession, ABrightnessChangeThroughPropsBrightensLaterFramesAndIsKeptByTheDriver)
{
    auto mean = [](const std::vector<std::vector<std::uint8_t>>& frames) {
        double sum = 0;
        for (const auto& frame : frames) sum += Measure(PixelFormat::I420, frame.data(), 320, 240).mean;
        return sum / static_cast<double>(frames.size());
    };
    const double before = mean(Receive(PixelFormat::I420, 320, 240, kQvgaFrames));
    auto link = Connect();
    ASSERT_NE(link, nullptr);
    capture::DeviceDescription device;
    ASSERT_TRUE(NT_SUCCESS(capture::DescribeDevice(*link, device)));
    const capture::NamedProperty& brightness = *capture::FindProperty("brightness");
    const auto range =
        capture::FindRange({device.propertySets, device.propertySetCount}, *brightness.set, brightness.id);
    ASSERT_TRUE(range);
    // Seven eighths of the range: for 0 to 240 that is 210.
    const LONG bright = range->minimum + (range->maximum - range->minimum) * 7 / 8;

    ASSERT_EQ(session_->Run({"/usr/bin/pw-cli", "set-param", std::to_string(NodeId()), "Props",
                             "{ brightness: " + std::to_string(bright) + " }"},
                            5s),
              0);
    // The whole Props object comes back with the value the driver took.
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto node = session_->FindNode(kNode);
            if (!node) return false;
            nlohmann::json& props = (*node)["info"]["params"]["Props"];
            // The Props object read back must carry the new brightness along with all seven
            // controls.
            return props.size() == 1 && props[0].value("brightness", -1) == bright && props[0].size() == 7;
        },
        5s))
        << Log();
    capture::PropertyValue kept;
    // The driver itself must report the new value, not only the node.
    ASSERT_TRUE(NT_SUCCESS(capture::GetProperty(*link, brightness, kept)));
    EXPECT_EQ(kept.value, bright);

    const double after = mean(Receive(PixelFormat::I420, 320, 240, kQvgaFrames));
    // Later frames must be more than 10 levels brighter on average.
    EXPECT_GT(after, before + 10) << before << " -> " << after;

    // Back to the default, for the cases after this one.
    ASSERT_EQ(session_->Run({"/usr/bin/pw-cli", "set-param", std::to_string(NodeId()), "Props",
                             "{ brightness: " + std::to_string(range->defaultValue.value_or(range->minimum)) + " }"},
                            5s),
              0);
}

TEST_F(BridgeSession, TwoConsumersShareTheFramesAndTheCameraIsFreeSoonAfterBothLeave)
{
    const std::filesystem::path first = session_->folder() / "first.raw", second = session_->folder() / "second.raw";
    constexpr int kFrames = 10;
    // Only log text written after this point counts when looking for the close below.
    const std::size_t logged = Log().size();
    ChildProcess a(Consumer(PixelFormat::I420, 320, 240, kFrames, first), session_->folder() / "first.log");
    ChildProcess b(Consumer(PixelFormat::I420, 320, 240, kFrames, second), session_->folder() / "second.log");
    EXPECT_EQ(a.Wait(kConsumerLimit), 0) << a.Output() << Log();
    EXPECT_EQ(b.Wait(kConsumerLimit), 0) << b.Output() << Log();
    const auto left = std::chrono::steady_clock::now();
    // Within 2 s of both leaving the bridge closes the camera's stream (the driver's own close then
    // takes what the camera takes), and another client can open it.
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(left + 2s - std::chrono::steady_clock::now());
    EXPECT_TRUE(
        WaitUntil([&] { return Log().find("closing the camera's stream", logged) != std::string::npos; }, limit))
        << Log();

    // The same pictures reached both: the camera's noise makes every picture unique.
    const std::size_t bytes = FrameBytes(PixelFormat::I420, 320, 240);
    const auto framesA = Split(ReadFile(first), bytes), framesB = Split(ReadFile(second), bytes);
    EXPECT_EQ(framesA.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(framesB.size(), static_cast<std::size_t>(kFrames));
    const std::set<std::vector<std::uint8_t>> seenByA(framesA.begin(), framesA.end());
    int shared = 0;
    // Counts the pictures B received that A received too.
    for (const auto& frame : framesB) shared += static_cast<int>(seenByA.count(frame));
    EXPECT_GE(shared, 3) << "the consumers did not receive frames at the same time";

    auto link = Connect();
    ASSERT_NE(link, nullptr);
    // Opened without running; the wait leaves time for the driver's own close to finish.
    EXPECT_TRUE(WaitUntil([&] { return OpenCapture(*link, false) != nullptr; }, 10s)) << Log();
}

TEST_F(BridgeSession, WhileAnotherClientHasTheCameraTheBridgeWaitsForIt)
{
    auto link = Connect();
    ASSERT_NE(link, nullptr);
    std::unique_ptr<capture::CaptureStream> held;
    // Held in the running state, so the bridge cannot take the camera.
    ASSERT_TRUE(WaitUntil([&] { return (held = OpenCapture(*link)) != nullptr; }, 5s));
    const std::filesystem::path file = session_->folder() / "waiting.raw";
    ChildProcess consumer(Consumer(PixelFormat::YUY2, 320, 240, 5, file), session_->folder() / "waiting.log");
    EXPECT_TRUE(bridge_->Says("in use by another client", 10s)) << Log();
    // The consumer must still be waiting after 500 ms.
    EXPECT_FALSE(consumer.Wait(500ms)) << "the consumer ended while the camera was taken: " << consumer.Output();
    held->Close();
    held.reset();
    EXPECT_EQ(consumer.Wait(kConsumerLimit), 0) << consumer.Output() << Log();
    // Once the camera is released, all five frames arrive at full size.
    EXPECT_EQ(ReadFile(file).size(), 5 * FrameBytes(PixelFormat::YUY2, 320, 240));
}

TEST_F(BridgeSession, TheNodeGoesWithTheCameraAndComesBackWithIt)
{
    // Unplugged while a consumer streams: the node goes.
    ChildProcess consumer(Consumer(PixelFormat::I420, 320, 240, 100000, session_->folder() / "long.raw"),
                          session_->folder() / "long.log");
    ASSERT_TRUE(bridge_->Says("streaming 320x240", 10s)) << Log();
    // SIGUSR2 makes the host act as if the camera were unplugged, as the comment above says.
    host_->Signal(SIGUSR2);
    EXPECT_TRUE(WaitUntil([] { return !session_->FindNode(kNode); }, 5s)) << Log();
    consumer.Signal(SIGTERM);
    consumer.Wait(5s);

    // The host restarts with a working camera: the node comes back and delivers.
    StopHost();
    StartHost();
    ASSERT_TRUE(WaitUntil([] { return session_->FindNode(kNode).has_value(); }, 10s)) << Log();
    EXPECT_EQ(Receive(PixelFormat::I420, 320, 240, 3).size(), 3u);

    // The host stops while no one watches: the node goes too, and comes back with the host.
    StopHost();
    EXPECT_TRUE(WaitUntil([] { return !session_->FindNode(kNode); }, 5s)) << Log();
    StartHost();
    EXPECT_TRUE(WaitUntil([] { return session_->FindNode(kNode).has_value(); }, 10s)) << Log();
}

// Last: it ends the bridge.
TEST_F(BridgeSession, SigtermRemovesTheNodeAndEndsTheBridge)
{
    const auto start = std::chrono::steady_clock::now();
    bridge_->Signal(SIGTERM);
    // The exit status must be 0 within 3 s, and the stop itself must take at most 2 s.
    EXPECT_EQ(bridge_->Wait(3s), 0) << Log();
    EXPECT_LE(std::chrono::steady_clock::now() - start, 2s);
    // The bridge removes its node on the way out.
    EXPECT_FALSE(session_->FindNode(kNode).has_value());
}

}  // namespace
}  // namespace campipewire::test
