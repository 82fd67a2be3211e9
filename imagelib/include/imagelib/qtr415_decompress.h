// Decompressor of camera frames (uncompressed mode 0, compressed mode 9) into the bordered raw image.
#pragma once

#include <cstdint>
#include <memory>

#include "imagelib/huffman_tree_table.h"

namespace imagelib {
class ComposedLookup;
struct PixelKernelSet;
}  // namespace imagelib

class QTR415Decompress {
public:
    static constexpr unsigned char kModeUncompressed = 0;
    static constexpr unsigned char kModeCompressed = 9;
    // A compressed frame may end this many pixels early and still count as decoded.
    static constexpr std::uint32_t kShortFramePixels = 64;

    QTR415Decompress();
    ~QTR415Decompress();
    QTR415Decompress(const QTR415Decompress&) = delete;
    QTR415Decompress& operator=(const QTR415Decompress&) = delete;

    void SetRes(unsigned short width, unsigned short height);
    bool SetCompressMode(unsigned char mode);
    // Decodes `length` bytes at `data` into `raw` ((W + 6) x (H + 6) bytes). Returns the pixels
    // produced (mode 9) or the data length (mode 0); GetIsVLCError tells whether the frame decoded.
    // Unsupported resolutions (see IsSupportedResolution) and unknown modes are errors with result 0.
    int image_Decompress(unsigned char* data, unsigned char* raw, unsigned long length, bool flag);
    bool GetIsVLCError() const { return m_error != 0; }
    void SetIsDual_DSC_ModeActive(bool active) { m_stillMode = active ? 1 : 0; }
    // Chooses the kernel set whose pixel writer decodes (see AvailableKernelSets()); false for an
    // unknown name. New decoders start with DefaultKernelSet().
    bool SelectKernelSet(const char* name);
    const char* KernelSetName() const;

private:
    void DecompressMode0();
    void DecompressMode9();
    template <class Pixels>
    std::uint32_t RunMode9();
    std::uint32_t RunMode9Vector();

    std::unique_ptr<CHuffmanTreeTable> m_table;
    std::uint8_t m_treeBuilt = 0;
    std::uint8_t m_tableBuilt = 0;
    std::uint8_t m_compressMode = kModeUncompressed;
    std::uint32_t m_length = 0;
    std::int8_t m_pending = 0;
    std::int8_t m_leftover = 0;
    std::uint32_t m_result = 0;
    const unsigned char* m_inputStart = nullptr;
    const unsigned char* m_cursor = nullptr;
    unsigned char* m_output = nullptr;
    std::uint8_t m_error = 0;
    std::uint32_t m_total = 0;
    std::uint16_t m_width = 0;
    std::uint16_t m_height = 0;
    std::uint16_t m_stride = 0;
    std::uint32_t m_totalPlusSeven = 0;
    std::uint8_t m_stillMode = 0;
    // Not part of the decoder's format state: the last stop came from wanting one byte more
    // than the data holds, and the kernel set whose pixel writer is used.
    std::uint8_t m_dataExhausted = 0;
    const imagelib::PixelKernelSet* m_kernels;
    // Derived from the table set with it: what the fast decoder reads per lookup.
    std::unique_ptr<imagelib::ComposedLookup> m_lookup;
};
