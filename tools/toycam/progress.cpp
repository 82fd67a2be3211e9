// Download progress.
#include "progress.h"

#include <cstdio>

namespace toycam {

Progress::Progress(int total, bool terminal) : total_(total), terminal_(terminal) {}

Progress::~Progress()
{
    Finish();
}

void Progress::Step(int done, const std::string& what, std::uint64_t bytes)
{
    if (!terminal_) {
        std::fprintf(stderr, "toycam: %d/%d %s (%llu bytes)\n", done, total_, what.c_str(),
                     static_cast<unsigned long long>(bytes));
        return;
    }
    constexpr int kWidth = 30;
    const int filled = total_ > 0 ? done * kWidth / total_ : kWidth;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r\033[K[%s] %d/%d %s", bar.c_str(), done, total_, what.c_str());
    std::fflush(stderr);
    lineOpen_ = true;
}

void Progress::Finish()
{
    if (lineOpen_) std::fputc('\n', stderr);
    lineOpen_ = false;
}

}  // namespace toycam
