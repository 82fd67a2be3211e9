// The library's decoder input and still-pipeline set-up for stored pictures.
#include "stored_picture.h"

#include <algorithm>

namespace imagelib::bench {
namespace {

constexpr std::size_t kTrailer = 12;  // frame marker and header bytes
constexpr std::size_t kHeader = 6;

}  // namespace

std::vector<unsigned char> DecoderInput(const std::vector<std::uint8_t>& stored)
{
    if (stored.size() < kTrailer) return {};
    const auto header = stored.end() - kHeader;
    std::vector<unsigned char> input(header, stored.end());
    input.insert(input.end(), stored.begin(), stored.end() - kTrailer);
    input.insert(input.end(), header, stored.end());
    input.push_back(0x03);
    input.push_back(0xEF);
    return input;
}

unsigned char StoredCompressMode(const std::vector<std::uint8_t>& stored)
{
    return stored.size() >= kHeader && (stored[stored.size() - kHeader + 1] & 1) != 0 ? 9 : 0;
}

std::unique_ptr<CStillShell> LibraryStillShell()
{
    auto shell = std::make_unique<CStillShell>();
    shell->SetIsDual_DSC_ModeActive(true);
    shell->SetIsImageEnhanceActive(true);
    shell->SetAWBSelRatio(0.8);
    shell->SetAWBIQlimitCompareYlimit(0.00001);
    shell->SetOutputOptions(true, false);
    // D001 - 120, D002 / 1000, D005 / 1000, D006 / 1000 of the library's defaults.
    shell->SetBrightness(0);
    shell->SetContrastScale(1.2);
    shell->SetEdgeScale(0.28);
    shell->SetGammaValue(0.65);
    return shell;
}

}  // namespace imagelib::bench
