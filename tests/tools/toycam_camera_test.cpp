// toycam as a program against the driver host and the simulated camera, both in this process (one
// host for the whole program): selections, --new, file names, JSON, standard output, destinations
// that cannot take the download, and delete-all's question. The camera's own store is the truth.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_client/embedded_host.h"
#include "device_server.h"
#include "registry_test_support.h"

// posix_spawn and execve pass this on, so the children see CAMDRIVER_RUNTIME_DIR and
// XDG_STATE_HOME as the fixture set them.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sanitizer builds of toycam and a loaded machine: generous, never reached by a passing run.
constexpr auto kRunLimit = 90s;

// exit stays -1 when the program could not be started or was killed at the time limit.
struct Outcome {
    int exit = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// The whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls with WNOHANG every 10 ms instead of blocking, so a child that hangs can be killed at the
// deadline. It returns the exit code, 128 plus the signal number for a child ended by a signal, or
// -1 when it had to be killed here.
int WaitExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so no zombie is left.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// A picture file's size, read back with libpng.
bool PngSize(const std::string& bytes, int& width, int& height)
{
    png_image image{};
    // The simplified libpng API needs the version set before begin_read.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    // Asking for RGB fixes the size PNG_IMAGE_SIZE gives for the buffer; the pixels are decoded
    // only so that a cut-off file fails, and only the size is kept.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    // Width and height are filled even when decoding failed, so callers must check the result
    // first.
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    png_image_free(&image);
    return read;
}

class ToycamCamera : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Host, server and the directory they use live for the whole suite as raw pointers,
        // released in TearDownTestSuite.
        hostDir_ = new camdev::test::TempDirectory;
        const std::string run = (hostDir_->path() / "run").string();
        // toycam and camcap find the server through this directory, which they inherit from this
        // process.
        setenv("CAMDRIVER_RUNTIME_DIR", run.c_str(), 1);
        capture::HostOptions options;
        options.registryPath = (hostDir_->path() / "registry.db").string();
        // This seeds the simulated camera with its stored items; originals_ copies them in camera
        // order (number n at index n - 1) so tests can compare against them and restore them.
        options.camera.storedPictures = true;
        std::string error;
        host_ = capture::EmbeddedHost::Start(options, error).release();
        ASSERT_NE(host_, nullptr) << error;
        server_ = camdriverd::DeviceServer::Start(*host_, run, error).release();
        ASSERT_NE(server_, nullptr) << error;
        for (std::size_t n = 1; n <= host_->camera().pictureCount(); ++n)
            originals_.push_back(host_->camera().storedItem(n));
    }
    static void TearDownTestSuite()
    {
        // The server was started on *host_, so it goes first.
        delete server_;
        delete host_;
        delete hostDir_;
        unsetenv("CAMDRIVER_RUNTIME_DIR");
    }

    void SetUp() override
    {
        // When suite setup failed, each test stops here instead of touching null pointers.
        ASSERT_NE(server_, nullptr);
        dir_ = std::make_unique<camdev::test::TempDirectory>();
        fs::create_directory(folder());
        // A fresh state directory per test, so whatever toycam keeps there does not carry over
        // from one test to the next.
        setenv("XDG_STATE_HOME", (dir_->path() / "state").c_str(), 1);
        // A test that erased or refilled the camera leaves it as it was.
        camera::SimCamera& camera = host_->camera();
        // Any change in count or in any item's bytes counts as changed, and the camera is erased
        // and given all seven seeded items again.
        bool same = camera.pictureCount() == originals_.size();
        for (std::size_t n = 1; same && n <= originals_.size(); ++n)
            same = camera.storedItem(n).bytes == originals_[n - 1].bytes;
        if (!same) Refill({1, 2, 3, 4, 5, 6, 7});
    }
    void TearDown() override
    {
        // A test that left the camera stuck busy would stall every later run.
        host_->camera().setStuckBusy(false);
        // MNT_DETACH unmounts even while something still uses the mount, and it must happen before
        // dir_.reset() removes the directories the mounts sit on.
        for (const fs::path& mount : mounts_) umount2(mount.c_str(), MNT_DETACH);
        dir_.reset();
    }

    fs::path folder() const { return dir_->path() / "pictures"; }

    // Erases the camera (through toycam) and stores the seeded set's items of these numbers.
    void Refill(const std::vector<int>& numbers)
    {
        // Erasing goes through toycam's own delete-all, so a broken delete-all also breaks the
        // restore; the numbers are 1-based indexes into originals_.
        ASSERT_EQ(Toycam({"delete-all", "--yes"}).exit, 0);
        for (int number : numbers) ASSERT_TRUE(host_->camera().storeItem(originals_[number - 1]));
    }

    // Runs toycam with `input` on its standard input; standard output into a file, or a pipe
    // read while it runs when `pipeOut`.
    Outcome Toycam(const std::vector<std::string>& args, const std::string& input = {}, bool pipeOut = false)
    {
        return Program(TOYCAM_PATH, args, input, pipeOut);
    }
    Outcome Program(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                    bool pipeOut)
    {
        // The three files are per test and are overwritten on each run.
        const fs::path in = dir_->path() / "stdin", out = dir_->path() / "stdout", err = dir_->path() / "stderr";
        // The temporary stream closes at the end of this statement, so the input is complete
        // before the child opens it.
        std::ofstream(in) << input;
        int pipeFds[2] = {-1, -1};
        if (pipeOut) {
            // Both ends are close-on-exec; the copy dup2 puts on standard output is not, so after
            // the parent closes its write end the child's standard output is the only writer, and
            // read sees end of file when the child exits.
            EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
        if (pipeOut) {
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        } else {
            // With stdoutPath_ set (for example /dev/full), output goes there and is not read
            // back.
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                             stdoutPath_.empty() ? out.c_str() : stdoutPath_.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // argv[0] is the program path; pointers point into argv's strings, which must outlive the
        // spawn.
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (std::string& arg : argv) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        Outcome result;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return result;
        }
        if (pipeOut) {
            // Without closing its own write end the parent would never see end of file; reading
            // everything before waiting keeps a child that writes more than the pipe holds from
            // blocking forever.
            close(pipeFds[1]);
            char block[65536];
            for (ssize_t n; (n = read(pipeFds[0], block, sizeof block)) > 0;) result.out.append(block, n);
            close(pipeFds[0]);
        }
        // The exit code is taken only after standard output has been drained, when a pipe is used.
        result.exit = WaitExit(pid, kRunLimit);
        if (!pipeOut && stdoutPath_.empty()) result.out = ReadFile(out);
        result.err = ReadFile(err);
        return result;
    }

    // toycam on a terminal of its own, answering with `typed`; the exit status.
    int ToycamOnTerminal(const std::vector<std::string>& args, const std::string& typed, std::string& seen)
    {
        int master = -1;
        // forkpty gives the child a new session with the terminal's other end as its controlling
        // terminal and its standard input, output and error, so toycam sees a terminal.
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            std::vector<std::string> argv{TOYCAM_PATH};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> pointers;
            for (std::string& arg : argv) pointers.push_back(arg.data());
            pointers.push_back(nullptr);
            execve(TOYCAM_PATH, pointers.data(), environ);
            // A failed execve leaves the forked copy of the test, which must not go on running
            // test code.
            _exit(127);
        }
        EXPECT_GT(pid, 0);
        // Typed ahead: the terminal keeps it until toycam reads its answer.
        EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
        char block[4096];
        pollfd watch{master, POLLIN, 0};
        // Polls in 100 ms slices until the deadline; reading stops when read returns 0 or fails,
        // as it does once toycam has exited and its end of the terminal is closed.
        while (std::chrono::steady_clock::now() < deadline && poll(&watch, 1, 100) >= 0) {
            if ((watch.revents & (POLLIN | POLLHUP)) == 0) continue;
            const ssize_t n = read(master, block, sizeof block);
            if (n <= 0) break;
            seen.append(block, n);
        }
        close(master);
        // By now the terminal is closed, so a short wait is enough.
        return WaitExit(pid, 5s);
    }

    // Names only, not recursive; a missing folder makes directory_iterator throw.
    std::set<std::string> Files(const fs::path& where) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(where)) names.insert(entry.path().filename().string());
        return names;
    }

    // A tmpfs of its own (the test runs as root), unmounted at the end; false when it cannot be.
    bool Mount(const fs::path& where, const std::string& options)
    {
        // Nothing is recorded when mount fails, so TearDown unmounts only what was mounted.
        fs::create_directories(where);
        if (mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        mounts_.push_back(where);
        return true;
    }

    // Default file names: item 5 is the clip, written as four frame PNGs plus a .y4m, the others
    // as one PNG each; for 5 that gives picture-005-frame-001.png to picture-005-frame-004.png and
    // picture-005.y4m.
    static std::set<std::string> PictureFiles(const std::vector<int>& numbers)
    {
        std::set<std::string> names;
        for (int n : numbers) {
            char name[32];
            std::snprintf(name, sizeof name, "picture-%03d", n);
            if (n == 5) {
                for (int frame = 1; frame <= 4; ++frame)
                    names.insert(std::string(name) + "-frame-00" + std::to_string(frame) + ".png");
                names.insert(std::string(name) + ".y4m");
            } else {
                names.insert(std::string(name) + ".png");
            }
        }
        return names;
    }

    static camdev::test::TempDirectory* hostDir_;
    static capture::EmbeddedHost* host_;
    static camdriverd::DeviceServer* server_;
    static std::vector<camera::StoredItem> originals_;
    std::unique_ptr<camdev::test::TempDirectory> dir_;
    std::vector<fs::path> mounts_;
    // Reset for each test, since every test gets a new fixture object.
    std::string stdoutPath_;  // standard output goes here instead, when set
};

camdev::test::TempDirectory* ToycamCamera::hostDir_ = nullptr;
capture::EmbeddedHost* ToycamCamera::host_ = nullptr;
camdriverd::DeviceServer* ToycamCamera::server_ = nullptr;
std::vector<camera::StoredItem> ToycamCamera::originals_;

TEST_F(ToycamCamera, SelectionsFetchWhatTheyNameAndBadOnesFetchNothing)
{
    // Order and repeats do not matter: 6, 1 to 2, and 2 again fetch items 1, 2 and 6 once each.
    const Outcome run = Toycam({"get", "6,1-2,2", "--folder", folder()});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(Files(folder()), PictureFiles({1, 2, 6}));
    fs::remove_all(folder());
    fs::create_directory(folder());
    // Each bad selection ends with exit 2 and a message naming the faulty piece, and nothing is
    // fetched even when a valid part such as "2" comes first.
    for (const auto& [selection, named] : std::vector<std::pair<std::string, std::string>>{
             {"3-1", "3-1"}, {"1,,2", "empty"}, {"x", "x"}, {"2,8-", "8"}}) {
        const Outcome bad = Toycam({"get", selection, "--folder", folder()});
        EXPECT_EQ(bad.exit, 2) << selection << ": " << bad.err;
        EXPECT_NE(bad.err.find(named), std::string::npos) << selection << ": " << bad.err;
        EXPECT_TRUE(Files(folder()).empty()) << selection;
    }
}

TEST_F(ToycamCamera, EveryFileNameCodeAndUnknownCodesAreRefused)
{
    // %02n pads the number to two digits where the default names use three, and %% gives one
    // literal percent; for item 3 the pattern gives "picture_03_2_160x120_100%.png".
    Outcome run = Toycam({"get", "3-5", "--folder", folder(), "--filename", "%t_%02n_%i_%wx%h_100%%.%C"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(Files(folder()),
              (std::set<std::string>{"picture_03_2_160x120_100%.png", "picture_04_3_640x480_100%.png",
                                     "clip_05_4_320x240_100%-frame-001.png", "clip_05_4_320x240_100%-frame-002.png",
                                     "clip_05_4_320x240_100%-frame-003.png", "clip_05_4_320x240_100%-frame-004.png",
                                     "clip_05_4_320x240_100%.y4m"}));
    // %w and %h name the size as written; a picture the enlargers do not reach keeps its own,
    // said in a note.
    fs::remove_all(folder());
    fs::create_directory(folder());
    // Asking for 1280x960 enlarges item 1 from 640x480, but item 3 at 160x120 keeps its size, and
    // its name says 160x120.
    run = Toycam(
        {"get", "1,3", "--folder", folder(), "--size", "1280x960", "--format", "bmp", "--filename", "%wx%h-%n.%C"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(Files(folder()), (std::set<std::string>{"1280x960-001.bmp", "160x120-003.bmp"}));
    EXPECT_NE(run.err.find("kept at its size"), std::string::npos) << run.err;
    run = Toycam({"get", "1", "--folder", folder(), "--filename", "%n-%q.%C"});
    // An unknown code such as %q is a usage error, exit 2, and the message names it.
    EXPECT_EQ(run.exit, 2);
    EXPECT_NE(run.err.find("%q"), std::string::npos) << run.err;
}

TEST_F(ToycamCamera, NewFetchesOnlyWhatWasNotFetchedAndEverythingAfterARefill)
{
    // The first --new run fetches all seven items.
    Outcome run = Toycam({"get", "--new", "--folder", folder()});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(Files(folder()), PictureFiles({1, 2, 3, 4, 5, 6, 7}));
    // The record, not the files, tells: they may have been moved away.
    fs::remove_all(folder());
    fs::create_directory(folder());
    run = Toycam({"get", "--new", "--folder", folder()});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(Files(folder()).empty());
    EXPECT_NE(run.err.find("nothing new"), std::string::npos) << run.err;

    // Erased and refilled with items of the same kinds at the numbers fetched before: only
    // their data tells them apart.
    Refill({4, 6});
    run = Toycam({"get", "--new", "--folder", folder()});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(Files(folder()), PictureFiles({1, 2}));
    EXPECT_NE(run.err.find("erased or refilled"), std::string::npos) << run.err;
}

TEST_F(ToycamCamera, NewAfterARunKilledHalfWayFetchesOnlyTheRest)
{
    // Started by hand rather than through Program, since the test needs the pid to kill the run
    // part-way; only standard error goes to a file, which is polled for progress.
    const fs::path err = dir_->path() / "killed-stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string folderText = folder().string();
    std::vector<char*> argv{const_cast<char*>(TOYCAM_PATH), const_cast<char*>("get"), const_cast<char*>("--new"),
                            const_cast<char*>("--folder"),  folderText.data(),        nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, TOYCAM_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    // Waits until the progress output shows " 2/7 ", which is why at least two finished files are
    // expected afterwards.
    while (ReadFile(err).find(" 2/7 ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    // The camera stops answering, so the run is caught in the middle of an item, and is killed.
    host_->camera().setStuckBusy(true);
    kill(pid, SIGKILL);
    // A child killed by SIGKILL comes back as 128 + SIGKILL under WaitExit's rule.
    EXPECT_EQ(WaitExit(pid, 10s), 128 + SIGKILL) << ReadFile(err);
    host_->camera().setStuckBusy(false);
    const std::set<std::string> before = Files(folder());
    EXPECT_GE(before.size(), 2u) << ReadFile(err);
    // At least two files but fewer than all eleven (six PNGs, four clip frames and one .y4m).
    EXPECT_LT(before.size(), PictureFiles({1, 2, 3, 4, 5, 6, 7}).size());
    // A name starting with '.' is taken as a half-written file, and none may be left behind.
    for (const std::string& name : before) EXPECT_NE(name[0], '.') << "half-written file left: " << name;

    const Outcome run = Toycam({"get", "--new", "--folder", folder()});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(Files(folder()), PictureFiles({1, 2, 3, 4, 5, 6, 7}));
    // One progress line per item fetched now; none of those finished before.
    std::set<std::string> fetchedNow;
    std::istringstream lines(run.err);
    // Each progress line gives a file name between the space after its first '/' and the next "
    // ("; lines without all three marks are skipped.
    for (std::string line; std::getline(lines, line);) {
        const auto slash = line.find('/');
        const auto space = line.find(' ', slash);
        const auto paren = line.find(" (", space);
        if (slash == std::string::npos || space == std::string::npos || paren == std::string::npos) continue;
        fetchedNow.insert(line.substr(space + 1, paren - space - 1));
    }
    for (const std::string& name : fetchedNow) {
        // Any PNG of item 5 is a clip frame, and the clip counts as fetched before only if its
        // .y4m was there, so frames are checked against picture-005.y4m.
        const std::string final =
            name.find(".png") != std::string::npos && name.find("005") != std::string::npos ? "picture-005.y4m" : name;
        EXPECT_EQ(before.count(final), 0u) << name << " fetched twice";
    }
    EXPECT_FALSE(fetchedNow.empty()) << run.err;
}

TEST_F(ToycamCamera, JsonListingParsesAndSaysWhatTheCameraHolds)
{
    const Outcome run = Toycam({"list", "--json"});
    ASSERT_EQ(run.exit, 0) << run.err;
    // parse throws on output that is not JSON, which fails the test.
    const nlohmann::json list = nlohmann::json::parse(run.out);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), originals_.size());
    // Item widths in camera order; each height is 3/4 of the width, and bytes is width * height *
    // 3, e.g. 640 * 480 * 3 = 921600 for item 1, even for the four-frame clip at index 4.
    const int widths[] = {640, 320, 160, 640, 320, 320, 160};
    for (std::size_t k = 0; k < list.size(); ++k) {
        const nlohmann::json& item = list[k];
        EXPECT_EQ(item.at("number"), k + 1);
        EXPECT_EQ(item.at("type"), k == 4 ? "clip" : "picture");
        EXPECT_EQ(item.at("width"), widths[k]);
        EXPECT_EQ(item.at("height"), widths[k] * 3 / 4);
        EXPECT_EQ(item.at("bytes"), widths[k] * widths[k] * 3 / 4 * 3);
        EXPECT_EQ(item.at("frames"), k == 4 ? 4 : 1);
    }
}

TEST_F(ToycamCamera, OnePictureGoesToStandardOutputAsPng)
{
    // Standard output is read through a pipe here, so the PNG is checked as a stream and not as a
    // file.
    Outcome run = Toycam({"get", "2", "--stdout"}, {}, true);
    ASSERT_EQ(run.exit, 0) << run.err;
    int width = 0, height = 0;
    ASSERT_TRUE(PngSize(run.out, width, height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    // Item 5 is a clip, which cannot go to standard output: exit 2 and nothing written.
    run = Toycam({"get", "5", "--stdout"}, {}, true);
    EXPECT_EQ(run.exit, 2) << run.err;
    EXPECT_TRUE(run.out.empty());
}

TEST_F(ToycamCamera, FailedWritesToStandardOutputAreErrorsInToycamAndCamcap)
{
    // Every write to /dev/full fails with "no space left", so each listing and download to
    // standard output must end with exit 1.
    stdoutPath_ = "/dev/full";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list"}, {"get", "1", "--stdout"}, {"cameras"}}) {
        const Outcome run = Toycam(args);
        EXPECT_EQ(run.exit, 1) << args[0] << ": " << run.err;
        EXPECT_NE(run.err.find("disk is full"), std::string::npos) << args[0] << ": " << run.err;
    }
    for (const char* listing : {"--list", "--list-cameras"}) {
        // camcap's two listings go through the same redirect and must also fail with exit 1 and
        // their own message.
        const Outcome camcap = Program(CAMCAP_PATH, {listing}, {}, false);
        EXPECT_EQ(camcap.exit, 1) << listing << ": " << camcap.err;
        EXPECT_NE(camcap.err.find("cannot write to standard output"), std::string::npos)
            << listing << ": " << camcap.err;
    }
}

TEST_F(ToycamCamera, DestinationsThatCannotTakeTheDownloadAreRefusedBeforeAnyFetch)
{
    const fs::path readOnly = dir_->path() / "read-only";
    // Mounted, then remounted read-only; without root either step fails and the test is skipped.
    if (!Mount(readOnly, "size=1m,mode=0777") ||
        mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    // Checked before the camera is asked: a host that is not there does not get that far.
    setenv("CAMDRIVER_RUNTIME_DIR", (dir_->path() / "no-host").c_str(), 1);
    Outcome run = Toycam({"get", "all", "--folder", readOnly});
    // Restored at once, so the later runs in this test reach the host again.
    setenv("CAMDRIVER_RUNTIME_DIR", (hostDir_->path() / "run").c_str(), 1);
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_NE(run.err.find("Read-only file system"), std::string::npos) << run.err;

    const fs::path small = dir_->path() / "small";
    // 512k cannot take all items, so the run is refused before anything is fetched: no files, and
    // no per-item " bytes)" line.
    ASSERT_TRUE(Mount(small, "size=512k"));
    run = Toycam({"get", "all", "--folder", small});
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_NE(run.err.find("nothing fetched"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(" bytes)"), std::string::npos) << run.err;
    EXPECT_TRUE(Files(small).empty());

    // Room for bytes but not for files: the disk fills in the middle of a clip, which is said,
    // and the clip's frames are removed again.
    const fs::path fewFiles = dir_->path() / "few-files";
    // Eight megabytes, but only four inodes, which is fewer than the five files the clip needs
    // (four frames and the .y4m).
    ASSERT_TRUE(Mount(fewFiles, "size=8m,nr_inodes=4"));
    run = Toycam({"get", "5", "--folder", fewFiles});
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_NE(run.err.find("the disk is full"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("frames are removed"), std::string::npos) << run.err;
    EXPECT_TRUE(Files(fewFiles).empty());
}

TEST_F(ToycamCamera, DeleteAllAnswersEndTheSameOnATerminalAndFromAPipe)
{
    const struct {
        const char* answer;
        int exit;
        bool deleted;
    } cases[] = {{"n\n", 1, false}, {"", 1, false}, {"y\n", 0, true}};
    for (const auto& c : cases) {
        // Each run opens the camera, which takes the library two seconds: "yes" once is enough.
        for (const bool terminal : {false, true}) {
            if (c.deleted && terminal) continue;
            SCOPED_TRACE(std::string(terminal ? "terminal, " : "pipe, ") + "answer \"" + c.answer + "\"");
            std::string seen;
            // End of input: Ctrl-D on a terminal.
            const int exit = terminal ? ToycamOnTerminal({"delete-all"}, *c.answer ? c.answer : "\x04", seen)
                                      : Toycam({"delete-all"}, c.answer).exit;
            EXPECT_EQ(exit, c.exit) << seen;
            // The camera's count is the check; after the one deletion, Refill puts all seven items
            // back for the next case.
            EXPECT_EQ(host_->camera().pictureCount(), c.deleted ? 0u : originals_.size());
            if (c.deleted) Refill({1, 2, 3, 4, 5, 6, 7});
        }
    }
}

}  // namespace
