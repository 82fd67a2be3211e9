// Stored pictures and clips: count, type and fetch replies, the stored-picture layout over the bulk pipe.
#include "camera/picture_store.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "camera/sim_camera.h"
#include "camera/stored_item_reader.h"
#include "camera/wire_format.h"
#include "camera_host.h"

namespace camera {
namespace {

// Checks that the last 12 bytes start with kFrameMarker. The items built in
// FetchOfPicture3AnswersItsSize153600 end in the marker and six header bytes, which together make
// those 12.
bool endsWithMarkerAndHeader(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 12 && std::equal(kFrameMarker.begin(), kFrameMarker.end(), bytes.end() - 12);
}

// Keeps the default options, so the seeded pictures are present, and sends kDualModeSetting 0
// after configuration 0 before each test.
struct SeededPictures : ::testing::Test {
    ManualClock clock;
    SimCamera camera{clock, CameraOptions{}};
    test::CameraHost host{camera, clock};
    void SetUp() override
    {
        host.configure(0);
        host.command(command::kDualModeSetting, 0);
    }
};

TEST_F(SeededPictures, CountTypesAndSizesOfTheSeededSet)
{
    const auto count = host.command(command::kGetPictureNum);
    // The count comes little-endian in the first two reply bytes, and items are numbered from 1 to
    // n.
    const std::size_t n = count[0] | count[1] << 8;
    ASSERT_EQ(n, camera.pictureCount());
    ASSERT_GE(n, 6u);

    bool sizes[3] = {};
    bool raw = false, compressed = false, clip = false;
    for (std::size_t i = 1; i <= n; ++i) {
        const std::uint8_t type = host.command(command::kGetPictureType, static_cast<std::uint8_t>(i), 0)[0];
        const StoredItem item = camera.storedItem(i);
        EXPECT_EQ(type, item.type);
        // The low three bits give the size: 2 is 640, 3 is 320 and 5 is 160 samples wide.
        const std::uint8_t code = type & 0x07;
        ASSERT_TRUE(code == 2 || code == 3 || code == 5) << int(type);
        sizes[code == 2 ? 0 : code == 3 ? 1 : 2] = true;
        clip |= (type & picture_type::kClip) != 0;
        // The flags byte is the second of the six header bytes, five from the end; the exposure
        // loop reads the same byte as trailer[1].
        const std::uint8_t flags = item.bytes[item.bytes.size() - 5];
        EXPECT_NE(flags & header_flag::kFrameFull, 0);
        ((flags & header_flag::kQuality) ? compressed : raw) = true;
        if ((flags & header_flag::kQuality) == 0 && !(type & picture_type::kClip)) {
            const int width = code == 2 ? 640 : code == 3 ? 320 : 160;
            // Raw stills hold one byte per sample in a 4:3 shape, plus the 12-byte tail: 320 wide
            // gives 320 x 240 + 12 = 76,812 bytes, and those bytes are the mosaic samples
            // themselves.
            EXPECT_EQ(item.bytes.size(), static_cast<std::size_t>(width * width * 3 / 4 + 12));
            EXPECT_TRUE(std::equal(item.frames[0].samples.begin(), item.frames[0].samples.end(), item.bytes.begin()));
        }
    }
    EXPECT_TRUE(sizes[0] && sizes[1] && sizes[2]);
    EXPECT_TRUE(raw);
    EXPECT_TRUE(clip);
    EXPECT_EQ(host.command(command::kGetPictureType, static_cast<std::uint8_t>(n + 1), 0)[0], 0) << "not stored";
}

TEST_F(SeededPictures, FetchSendsTheItemByteExactPaddedTo64)
{
    for (std::size_t i = 1; i <= camera.pictureCount(); ++i) {
        const auto r = host.command(command::kGetOnePicture, static_cast<std::uint8_t>(i), 0);
        // Here the reply starts with the 24-bit little-endian size. The raw exchange in
        // FetchOfPicture3AnswersItsSize153600 sees 0x9A ahead of these bytes.
        const std::size_t size = r[0] | r[1] << 8 | r[2] << 16;
        const StoredItem item = camera.storedItem(i);
        ASSERT_EQ(size, item.bytes.size());
        const std::vector<std::uint8_t> got = host.readBulk(size);
        // The bulk read delivers the item rounded up by paddedSize, with zeros after the item's
        // own bytes.
        ASSERT_EQ(got.size(), paddedSize(size));
        EXPECT_TRUE(std::equal(item.bytes.begin(), item.bytes.end(), got.begin())) << "item " << i;
        EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(size), got.end(),
                                [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(endsWithMarkerAndHeader(std::span(got).first(size)));
    }
}

TEST_F(SeededPictures, EveryStoredFrameDecodesToItsMosaic)
{
    for (std::size_t i = 1; i <= camera.pictureCount(); ++i) {
        const StoredItem item = camera.storedItem(i);
        // splitStoredItem must find exactly one frame per stored mosaic, and each frame must
        // decode with that mosaic's width, height and its compressed flag.
        const std::vector<StoredFrame> frames = splitStoredItem(item.bytes);
        ASSERT_EQ(frames.size(), item.frames.size()) << "item " << i;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const Mosaic& truth = item.frames[f];
            const auto decoded = test::decode(frames[f].data, truth.width, truth.height, frames[f].compressed);
            ASSERT_TRUE(decoded) << "item " << i;
            EXPECT_TRUE(*decoded == truth) << "item " << i << " frame " << f;
        }
    }
}

TEST_F(SeededPictures, ClipFramesStartOn64ByteBoundariesAndEndWithMarkerAndHeader)
{
    for (std::size_t i = 1; i <= camera.pictureCount(); ++i) {
        const StoredItem item = camera.storedItem(i);
        if (!(item.type & picture_type::kClip)) continue;
        ASSERT_GE(item.frames.size(), 3u);
        std::size_t offset = 0;
        for (const Mosaic& frame : item.frames) {
            // Each frame runs to its marker plus 12 bytes, and the next frame starts after
            // paddedSize of that length; a 5,000-byte frame would push the next one to offset
            // 5,056.
            ASSERT_EQ(offset % 64, 0u);
            const auto rest = std::span(item.bytes).subspan(offset);
            const auto marker = std::search(rest.begin(), rest.end(), kFrameMarker.begin(), kFrameMarker.end());
            ASSERT_NE(marker, rest.end());
            const std::size_t frameBytes = static_cast<std::size_t>(marker - rest.begin()) + 12;
            EXPECT_EQ(frame.width, 320);
            offset += paddedSize(frameBytes);
        }
        // The last frame's padded end must coincide with the padded item size, so nothing trails
        // the final frame beyond its padding.
        EXPECT_EQ(paddedSize(item.bytes.size()), offset);
        // Only the first clip in the set is checked.
        return;
    }
    FAIL() << "no clip in the seeded set";
}

TEST_F(SeededPictures, CaptureAddsAPictureAndEraseRemovesAll)
{
    const std::size_t before = camera.pictureCount();
    EXPECT_EQ(host.command(command::kCaptureOnePicture)[0], 1);
    ASSERT_EQ(camera.pictureCount(), before + 1);
    const StoredItem taken = camera.storedItem(before + 1);
    // A captured picture is appended at index before + 1 as a VGA item that ends in marker and
    // header.
    EXPECT_EQ(taken.type, picture_type::kVga);
    EXPECT_TRUE(endsWithMarkerAndHeader(taken.bytes));

    host.command(command::kErasePictures, 0);
    EXPECT_EQ(camera.pictureCount(), 0u);
    const auto count = host.command(command::kGetPictureNum);
    EXPECT_EQ(count[0] | count[1] << 8, 0);
}

TEST(PictureStore, FetchOfPicture3AnswersItsSize153600)
{
    ManualClock clock;
    CameraOptions options;
    options.storedPictures = false;
    SimCamera camera{clock, options};
    test::CameraHost host{camera, clock};
    host.configure(0);
    // Each filler item is its size minus 12 bytes, filled with the size cut to one byte, then the
    // marker and a header whose flags byte is 0x09.
    for (std::size_t size : {1000u, 2000u, 153600u}) {
        StoredItem item;
        item.type = picture_type::kQvga;
        item.bytes.resize(size - 12, static_cast<std::uint8_t>(size));
        item.bytes.insert(item.bytes.end(), kFrameMarker.begin(), kFrameMarker.end());
        item.bytes.insert(item.bytes.end(), {0, 0x09, 0, 0, 0, 0});
        ASSERT_TRUE(camera.storeItem(std::move(item)));
    }
    const auto e = host.exchange({command::kGetOnePicture, 0x03, 0x00, 0, 0, 0});
    ASSERT_TRUE(e.ok);
    // 153,600 is 0x025800, so the size follows 0x9A as 0x00, 0x58, 0x02, low byte first.
    EXPECT_EQ(e.response, (CommandResponse{0x9A, 0x00, 0x58, 0x02}));
    EXPECT_EQ(host.readBulk(153600), camera.storedItem(3).bytes);
}

TEST(PictureStore, FullMemoryRefusesAnItem)
{
    PictureStore store;
    StoredItem big;
    // After the big item only 64 bytes remain: 65 bytes are refused, and 64 fill the store exactly
    // to kCapacity.
    big.bytes.resize(PictureStore::kCapacity - 64);
    ASSERT_TRUE(store.add(big));
    StoredItem small;
    small.bytes.resize(65);
    EXPECT_FALSE(store.add(small));
    small.bytes.resize(64);
    EXPECT_TRUE(store.add(small));
    EXPECT_EQ(store.usedBytes(), PictureStore::kCapacity);
}

}  // namespace
}  // namespace camera
