// Frame encoding step and frame header bytes, on the image library's encoder, writer and header builder.
#include "camera/frame_codec.h"

#include <memory>

#include "camera/wire_format.h"
#include "imagelib/frame_header_builder.h"
#include "imagelib/mode0_writer.h"
#include "imagelib/mode9_encoder.h"
#include "imagelib/qtr415_decompress.h"
#include "imagelib/raw_image_layout.h"

namespace camera {
namespace {

namespace layout = imagelib::frame_header;
// The camera's wire-format flag constants must sit on the same bits as the image library's header
// layout. A mismatch stops the build rather than producing headers the host reads differently.
static_assert(header_flag::kFrameFull == 1u << layout::kFrameFullBit);
static_assert(header_flag::kGainApplied == 1u << layout::kAgFlagBit);
static_assert(header_flag::kExposureApplied == 1u << layout::kAeFlagBit);

// The view points straight at the mosaic's own sample buffer, so the mosaic must stay alive and
// unresized while the library reads from the view. Width is passed twice, once as a size and once
// as an unsigned dimension, next to the height.
imagelib::ImageView viewOf(const Mosaic& mosaic)
{
    return {mosaic.samples.data(), static_cast<std::size_t>(mosaic.width), static_cast<unsigned>(mosaic.width),
            static_cast<unsigned>(mosaic.height)};
}

}  // namespace

// Returns a callable that can be copied freely. Every copy captures the same shared const encoder
// rather than building its own.
Mode9Encoder imageLibraryEncoder()
{
    // The encoder's choice table is built once and shared by every copy of the function.
    auto encoder = std::make_shared<const imagelib::Mode9Encoder>();
    // The output buffer first grows to the library's worst-case size for these dimensions. After
    // Encode it is cut back to the byte count Encode reports. A count of zero makes the callable
    // return false.
    return [encoder](const Mosaic& in, CodedFrame& out) {
        out.data.resize(
            imagelib::Mode9Encoder::MaxEncodedSize(static_cast<unsigned>(in.width), static_cast<unsigned>(in.height)));
        // `out.decoded` is reallocated at the input's size before Encode writes its decoded image
        // into those samples. A previous frame's size in `out` therefore does not matter.
        out.decoded = Mosaic(in.width, in.height);
        const std::size_t n = encoder->Encode(viewOf(in), out.data, out.decoded.samples.data());
        out.data.resize(n);
        return n > 0;
    };
}

// A compressed frame is only produced when one is asked for and the encoder callable is non-empty.
// Otherwise the mode-0 writer is used and `out.compressed` is false, so `out.compressed` records
// which path ran.
bool encodeFrame(const Mosaic& mosaic, bool compressed, const Mode9Encoder& encoder, CodedFrame& out)
{
    if (compressed && encoder) {
        out.compressed = true;
        return encoder(mosaic, out);
    }
    out.compressed = false;
    // The buffer is sized to one byte per sample before WriteMode0 fills it. It is then trimmed to
    // the count WriteMode0 returns, and that count also decides the result.
    out.data.resize(mosaic.samples.size());
    const std::size_t n = imagelib::WriteMode0(viewOf(mosaic), out.data);
    out.data.resize(n);
    // Uncompressed frames decode to exactly the input, so the mosaic itself is stored as the
    // decoded copy.
    out.decoded = mosaic;
    return n > 0;
}

// Width, height and the sample buffer are all taken from `out`, so the caller must size `out`
// before calling. The result is false when the decompressor rejects the mode or reports a VLC
// error, and in that case `out.samples` is left untouched.
bool decodeFrame(std::span<const std::uint8_t> data, bool compressed, Mosaic& out)
{
    QTR415Decompress decompressor;
    decompressor.SetRes(static_cast<unsigned short>(out.width), static_cast<unsigned short>(out.height));
    if (!decompressor.SetCompressMode(compressed ? QTR415Decompress::kModeCompressed
                                                 : QTR415Decompress::kModeUncompressed))
        return false;
    const auto width = static_cast<unsigned>(out.width);
    // The decompressor writes into the library's raw image layout. Each row is then found with
    // RawPixelOffset at column 0, and `width` bytes are copied into the packed rows of
    // `out.samples`.
    std::vector<unsigned char> raw(imagelib::RawImageBytes(width, static_cast<unsigned>(out.height)));
    std::vector<unsigned char> input(data.begin(), data.end());
    decompressor.image_Decompress(input.data(), raw.data(), static_cast<unsigned long>(input.size()), false);
    if (decompressor.GetIsVLCError()) return false;
    for (unsigned y = 0; y < static_cast<unsigned>(out.height); ++y)
        std::copy_n(&raw[imagelib::RawPixelOffset(width, 0, y)], width, &out.samples[y * width]);
    return true;
}

// The library builds the full header from the three flag bits and the two luminance sums. Only its
// first six bytes are kept; byte 0 is then overwritten with the sequence number and the quality
// bit is ORed into the flag byte.
std::array<std::uint8_t, 6> buildHeader(std::uint8_t sequence, std::uint8_t flags, std::uint32_t aewY,
                                        std::uint32_t aeY)
{
    const auto full =
        imagelib::BuildFrameHeader({(flags & header_flag::kFrameFull) != 0, (flags & header_flag::kGainApplied) != 0,
                                    (flags & header_flag::kExposureApplied) != 0, aewY, aeY});
    std::array<std::uint8_t, 6> header{};
    std::copy_n(full.begin(), header.size(), header.begin());
    // Byte 0 is not interpreted by the host: the camera numbers its frames there. Bit 0 of
    // the flag byte is the quality bit of stored pictures.
    header[0] = sequence;
    header[layout::kFlagOffset] |= flags & header_flag::kQuality;
    return header;
}

}  // namespace camera
