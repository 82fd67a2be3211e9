// libFuzzer target: whole Shell calls on arbitrary frames, settings and buffers sized for the format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imagelib/shell.h"

namespace {

constexpr std::size_t kControlBytes = 2;

}  // namespace

// Control byte 0: bits 0-2 the video format, bit 3 compressed, bit 4 still picture, bit 5 low
// light, bit 6 the fast colour path, bit 7 manual white balance; byte 1: saturation and hue.
// The rest is the frame as the frame reader hands it over (6 skipped bytes, data, header).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kControlBytes) return 0;
    static const auto shell = std::make_unique<CShell>();
    const std::uint8_t control = data[0];
    const short format = static_cast<short>(control & 7);
    if (shell->SetVideoFormat(format) != 1 || !shell->SetCompressMode((control & 8) != 0 ? 9 : 0)) std::abort();
    shell->SetIsDual_DSC_ModeActive((control & 16) != 0);
    shell->SetCMPQualityLevel((control & 64) != 0 ? 2 : 3);
    shell->SetAWBManualMode((control & 128) != 0);
    shell->SetSatu(data[1] * 7);
    shell->SetHue(data[1] % 181);

    const unsigned w = static_cast<unsigned>(shell->Width()), h = static_cast<unsigned>(shell->Height());
    std::vector<unsigned char> frame(data + kControlBytes, data + size);
    std::vector<unsigned char> raw(imagelib::RawImageBytes(w, h));
    std::vector<short> work(imagelib::ColorWorkElements(w, h));
    std::vector<short> awbWork(imagelib::AwbWorkElements(w, h));
    std::vector<unsigned char> image(imagelib::OutputImageBytes(w, h));
    tagShellInput in;
    in.length = static_cast<std::uint32_t>(frame.size());
    in.frame = frame.data();
    in.raw = raw.data();
    in.work = work.data();
    in.awbWork = awbWork.data();
    in.lowLight = (control & 32) != 0;
    tagShellOutput out;
    out.image = image.data();
    const long result = shell->Shell(in, out);
    if (result != 0 && result != 1) std::abort();
    if (result == 1 && shell->GetIsVLCError()) std::abort();
    return 0;
}
