// libFuzzer target: the frame decompressor on arbitrary data, checked against the reference decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imagelib/huffman_tree_table.h"
#include "imagelib/qtr415_decompress.h"
#include "imagelib/raw_image_layout.h"
#include "reference_decoder.h"

namespace {

struct Size {
    unsigned width, height;
};
constexpr Size kVideoFormats[] = {{640, 480}, {320, 240}, {160, 120}, {352, 288}, {176, 144}, {88, 72}};
constexpr std::size_t kControlBytes = 3;

// Control byte 0: bit 0 compressed, bit 1 still picture, bit 3 the scalar kernel, bit 2 a
// camera video format (byte 1 picks it), else width 12 + 2 * (byte 1 % 64), height 1 + byte 2 % 64.
Size PickSize(const std::uint8_t* control)
{
    if ((control[0] & 4) != 0) return kVideoFormats[control[1] % std::size(kVideoFormats)];
    Size size{12 + 2 * (control[1] % 64U), 1 + control[2] % 64U};
    while (size.width * size.height < imagelib::kMinPixels) ++size.height;
    return size;
}

// The scalar decoder, and the decoder of the default (best) kernel set.
QTR415Decompress* MakeDecoder(bool scalarKernels)
{
    auto* decoder = new QTR415Decompress;
    if (scalarKernels && !decoder->SelectKernelSet("scalar")) return nullptr;
    return decoder->SetCompressMode(9) ? decoder : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    if (size < kControlBytes) return 0;
    static QTR415Decompress* const decoders[2] = {MakeDecoder(false), MakeDecoder(true)};
    static CHuffmanTreeTable reference;
    static const bool ready = decoders[0] != nullptr && decoders[1] != nullptr && reference.CreatHuffmenTree();
    if (!ready) __builtin_trap();
    QTR415Decompress& decoder = *decoders[(input[0] >> 3) & 1];

    const bool compressed = (input[0] & 1) != 0;
    const bool still = (input[0] & 2) != 0;
    const Size frame = PickSize(input);
    // The data in a buffer of exactly its size, so that any read past it is caught.
    std::vector<std::uint8_t> data(input + kControlBytes, input + size);
    std::vector<std::uint8_t> raw(imagelib::RawImageBytes(frame.width, frame.height));

    decoder.SetRes(static_cast<unsigned short>(frame.width), static_cast<unsigned short>(frame.height));
    decoder.SetCompressMode(compressed ? 9 : 0);
    decoder.SetIsDual_DSC_ModeActive(still);
    const int result = decoder.image_Decompress(data.data(), raw.data(), data.size(), false);
    const bool error = decoder.GetIsVLCError();

    if (!compressed) {
        const bool exact = data.size() == std::size_t{frame.width} * frame.height;
        if (result != static_cast<int>(data.size()) || error == exact) __builtin_trap();
        if (exact &&
            std::memcmp(raw.data() + imagelib::RawPixelOffset(frame.width, 0, 0), data.data(), frame.width) != 0)
            __builtin_trap();
        return 0;
    }
    const auto expected =
        imagelib::testing::ReferenceDecodeMode9(reference.Root(), data, frame.width, frame.height, still);
    if (result != static_cast<int>(expected.pixels) || error != expected.error) __builtin_trap();
    for (std::uint32_t i = 0; i < expected.pixels; ++i)
        if (raw[imagelib::RawPixelOffset(frame.width, i % frame.width, i / frame.width)] != expected.image[i])
            __builtin_trap();
    return 0;
}
