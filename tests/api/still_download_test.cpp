// Picture download over the fake still-image device: counting, describing, reading and decoding
// pictures and clips, the reading loop, and what the library does with bad answers.
#include <algorithm>
#include <cmath>

#include "camera/frame_codec.h"
#include "camera/scene.h"
#include "camera/still_capture.h"
#include "imagelib/raw_image_layout.h"
#include "library_fixture.h"
#include "picture_resources.h"
#include "still_pipeline.h"

namespace apitest {
namespace {

using camera::Mosaic;
using camera::StoredItem;

// The decoder's raw image of the last picture equals the mosaic the camera encoded.
void ExpectRawImage(const Mosaic& truth)
{
    // Checks the pipeline of the picture just read. First its dimensions must match the mosaic.
    // Then every pixel is compared at RawPixelOffset, and all mismatches are counted so one
    // failure reports the total.
    const zvqm::StillPipeline& pipeline = *zvqm::g_lib.pictures.pipeline;
    ASSERT_EQ(pipeline.Width(), truth.width);
    ASSERT_EQ(pipeline.Height(), truth.height);
    long differing = 0;
    for (int y = 0; y < truth.height; ++y) {
        for (int x = 0; x < truth.width; ++x) {
            differing += pipeline.RawImage()[imagelib::RawPixelOffset(truth.width, x, y)] != truth.at(x, y);
        }
    }
    EXPECT_EQ(differing, 0);
}

class StillDownloadTest : public LibraryTest {
protected:
    static std::vector<StoredItem> Items()
    {
        // The items are built once on first use and shared by every test: three pictures and a
        // clip of three frames, all of the colour chart.
        static const std::vector<StoredItem> items = [] {
            const camera::Mode9Encoder encoder = camera::imageLibraryEncoder();
            camera::StillCapture capture(encoder, 7);
            const camera::Scene chart(camera::SceneKind::ColourChart, 1.0);
            return std::vector<StoredItem>{capture.picture(chart, 0, 0, true), capture.picture(chart, 0, 1, false),
                                           capture.picture(chart, 0, 2, true), capture.clip(chart, 0, 1, true, 3)};
        }();
        return items;
    }
};

TEST_F(StillDownloadTest, EveryPictureAndClipFrameDecodesToTheCamerasMosaic)
{
    device().items = Items();
    OpenStillCamera();
    int32_t count = 0;
    ASSERT_EQ(ToyCam_DSC_GetPicNum(&count), 1);
    ASSERT_EQ(count, 4);

    struct Expected {
        int32_t size;
        int32_t clip;
        int32_t quality;
    };
    // Sizes are 640×480×3 = 921600, 320×240×3 = 230400 and 160×120×3 = 57600. Quality is 0 for the
    // items built with true and 1 for the item built with false.
    const Expected expected[] = {{921600, 0, 0}, {230400, 0, 1}, {57600, 0, 0}, {230400, 1, 0}};
    std::vector<std::uint8_t> image(921600);
    for (int index = 0; index < 3; ++index) {
        // more is preset to 55 so the single-picture reads can show they leave it unwritten.
        int32_t size = 0, clip = -1, more = 55, quality = -1;
        ASSERT_EQ(ToyCam_DSC_GetPicInfo(index, &size, &clip), 1);
        EXPECT_EQ(size, expected[index].size);
        EXPECT_EQ(clip, expected[index].clip);
        ASSERT_EQ(ToyCam_DSC_ReadImage(index, image.data(), &more), 1);
        EXPECT_EQ(more, 55);  // not written for a single picture
        ExpectRawImage(Items()[index].frames[0]);
        ASSERT_EQ(ToyCam_DSC_GetQualityInfo(&quality), 1);
        EXPECT_EQ(quality, expected[index].quality);
    }
    {
        std::lock_guard lock(device().mutex);
        // After the three pictures, nothing is left pending on the device, and no read asked for
        // more than 131072 bytes.
        EXPECT_TRUE(device().pending.empty());
        EXPECT_TRUE(std::all_of(device().readSizes.begin(), device().readSizes.end(),
                                [](std::uint32_t size) { return size <= 131072; }));
    }

    int32_t size = 0, clip = 0;
    ASSERT_EQ(ToyCam_DSC_GetPicInfo(3, &size, &clip), 1);
    EXPECT_EQ(size, 230400);
    EXPECT_EQ(clip, 1);
    // The clip's three frames come back with more = 1, 1, 0.
    const std::size_t readsBefore = device().readSizes.size();
    for (int frame = 0; frame < 3; ++frame) {
        int32_t more = -1;
        ASSERT_EQ(ToyCam_DSC_ReadImage(3, image.data(), &more), 1);
        EXPECT_EQ(more, frame < 2 ? 1 : 0);
        ExpectRawImage(Items()[3].frames[frame]);
    }
    // The clip came from the device in one go; a fourth read finds no frame and leaves the buffer.
    std::fill(image.begin(), image.end(), 0x77);
    // A fourth read of the clip returns 1 and more = 0 and leaves the buffer untouched. All four
    // clip reads together issue exactly one device read.
    int32_t more = -1;
    EXPECT_EQ(ToyCam_DSC_ReadImage(3, image.data(), &more), 1);
    EXPECT_EQ(more, 0);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0x77; }));
    EXPECT_EQ(device().readSizes.size(), readsBefore + 1);
    EXPECT_TRUE(messages().empty());
}

TEST_F(StillDownloadTest, ReadsThePaddedSizeAndBuildsTheDecoderInput)
{
    // The item is 1000 bytes with byte i = i × 7 (mod 256), and its last 12 bytes are the trailer.
    StoredItem small;
    small.type = 0x02;
    small.bytes.resize(1000);
    for (std::size_t i = 0; i < small.bytes.size(); ++i) small.bytes[i] = static_cast<std::uint8_t>(i * 7);
    const std::uint8_t trailer[12] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96, 0x11, 0x01, 0x22, 0x33, 0x44, 0x55};
    std::copy(std::begin(trailer), std::end(trailer), small.bytes.end() - 12);
    device().items = {small};
    OpenStillCamera();
    int32_t count = 0, size = 0, clip = 0;
    ASSERT_EQ(ToyCam_DSC_GetPicNum(&count), 1);
    ASSERT_EQ(ToyCam_DSC_GetPicInfo(0, &size, &clip), 1);
    std::vector<std::uint8_t> image(921600);
    EXPECT_EQ(ToyCam_DSC_ReadImage(0, image.data(), nullptr), 1);  // a damaged picture still yields 1
    {
        std::lock_guard lock(device().mutex);
        // The 1000 bytes are fetched in a single 1024-byte read.
        EXPECT_EQ(device().readSizes, std::vector<std::uint32_t>{1024});
        EXPECT_TRUE(device().pending.empty());
    }
    // Decoder input layout: bytes 0–5 are trailer[6..12), bytes 6–993 are the item's first 988
    // bytes, bytes 994–999 are trailer[6..12) again, then 0x03 and 0xEF follow.
    const std::uint8_t* input = zvqm::g_lib.pictures.work;
    EXPECT_TRUE(std::equal(input, input + 6, trailer + 6));
    EXPECT_TRUE(std::equal(input + 6, input + 994, small.bytes.begin()));
    EXPECT_TRUE(std::equal(input + 994, input + 1000, trailer + 6));
    EXPECT_EQ(input[1000], 0x03);
    EXPECT_EQ(input[1001], 0xEF);
    int32_t quality = -1;
    ToyCam_DSC_GetQualityInfo(&quality);
    EXPECT_EQ(quality, 0);  // flag byte 0x01: compressed
}

TEST_F(StillDownloadTest, NoSuchPictureAndClipTooLargeAreShownAndNothingIsRead)
{
    device().items = Items();
    // After padding, 0x800001 bytes exceed the clip buffer.
    device().reportedSize[4] = 0x800000 + 1;  // padded beyond the clip buffer
    OpenStillCamera();
    int32_t count = 0, size = 0, clip = 0, more = 9;
    ASSERT_EQ(ToyCam_DSC_GetPicNum(&count), 1);
    const std::size_t sent = ControlsSent();
    std::vector<std::uint8_t> image(921600);
    // Index count (4) and -1 lie outside 0..count−1. Each of these calls shows no-such-picture and
    // sends nothing, which gives three messages.
    EXPECT_EQ(ToyCam_DSC_GetPicInfo(count, &size, &clip), 0);
    EXPECT_EQ(ToyCam_DSC_ReadImage(count, image.data(), &more), 0);
    EXPECT_EQ(ToyCam_DSC_GetPicInfo(-1, &size, &clip), 0);
    EXPECT_EQ(ControlsSent(), sent);
    EXPECT_EQ(messages(), std::vector<std::string>(3, kNoSuchPictureText));

    ASSERT_EQ(ToyCam_DSC_GetPicInfo(3, &size, &clip), 1);
    // The oversized clip fails with more = 0 and a clip-too-large message, and a second try fails
    // the same way. No read is made, and the total reaches 5 messages.
    EXPECT_EQ(ToyCam_DSC_ReadImage(3, image.data(), &more), 0);
    EXPECT_EQ(more, 0);
    more = 9;
    EXPECT_EQ(ToyCam_DSC_ReadImage(3, image.data(), &more), 0);  // stays unloaded: fails the same way
    EXPECT_EQ(more, 0);
    EXPECT_TRUE(device().readSizes.empty());
    EXPECT_EQ(messages().size(), 5u);
    EXPECT_EQ(messages().back(), kClipTooLargeText);
}

TEST_F(StillDownloadTest, ADeviceThatStopsDeliveringLosesTheConnectionWithABlackPicture)
{
    StoredItem item;
    item.type = 0x02;
    item.bytes.resize(100000, 0x42);
    device().items = {item};
    OpenStillCamera();
    int32_t count = 0, size = 0, clip = 0;
    ASSERT_EQ(ToyCam_DSC_GetPicNum(&count), 1);
    ASSERT_EQ(ToyCam_DSC_GetPicInfo(0, &size, &clip), 1);
    // When the device delivers nothing, the read gives up after three attempts. It zeroes all
    // 921600 bytes, shows one I/O error and closes the handle.
    device().readsDeliverNothing = true;
    std::vector<std::uint8_t> image(921600, 0x77);
    EXPECT_EQ(ToyCam_DSC_ReadImage(0, image.data(), nullptr), 0);
    EXPECT_EQ(device().readSizes.size(), 3u);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(messages(), std::vector<std::string>{kIoErrorText});
    EXPECT_TRUE(device().openHandles.empty());

    const std::size_t sent = ControlsSent();
    // Afterwards, counting and describing return 0 without sending a control.
    EXPECT_EQ(ToyCam_DSC_GetPicNum(&count), 0);
    EXPECT_EQ(ToyCam_DSC_GetPicInfo(0, &size, &clip), 0);
    EXPECT_EQ(ControlsSent(), sent);
    // Erasing does not ask whether the camera is there; with the handle gone it fails quietly.
    EXPECT_EQ(ToyCam_DSC_EraseAll(), 0);
    EXPECT_EQ(messages().size(), 1u);
}

TEST_F(StillDownloadTest, ModeStatusValuesAndBadAnswers)
{
    struct Case {
        std::uint8_t first, second;
        int32_t expectFirst, expectSecond;
    };
    ASSERT_EQ(ToyCam_Init(), 1);
    // The first byte is returned as is. A second byte of 255 becomes 9, 25 becomes 0 and 26
    // becomes 1.
    for (const Case& c : {Case{3, 255, 3, 9}, Case{0, 25, 0, 0}, Case{200, 26, 200, 1}}) {
        device().modeFirst = c.first;
        device().modeSecond = c.second;
        int32_t first = -1, second = -1;
        ASSERT_EQ(ToyCam_DualMode(1, &first, &second), 1);
        EXPECT_EQ(first, c.expectFirst);
        EXPECT_EQ(second, c.expectSecond);
    }
    device().items = Items();
    // EraseAll returns 1 and empties the device's items.
    EXPECT_EQ(ToyCam_DSC_EraseAll(), 1);
    EXPECT_TRUE(device().items.empty());
    // When commands get no answer, DualMode returns 0 and shows one I/O error.
    device().commandsAnswer = false;
    int32_t first = 0, second = 0;
    EXPECT_EQ(ToyCam_DualMode(1, &first, &second), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{kIoErrorText});
}

}  // namespace
}  // namespace apitest
