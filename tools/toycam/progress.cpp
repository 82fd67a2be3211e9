// Download progress.
#include "progress.h"

namespace toycam {

Progress::Progress(int total, bool terminal, std::FILE* out) : total_(total), terminal_(terminal), out_(out) {}

Progress::~Progress()
{
    Finish();
}

void Progress::Step(int done, const std::string& what, std::uint64_t bytes)
{
    // Off a terminal nothing is stored and lineOpen_ stays false, so Note and Finish only print
    // plain lines.
    if (!terminal_) {
        std::fprintf(out_, "toycam: %d/%d %s (%llu bytes)\n", done, total_, what.c_str(),
                     static_cast<unsigned long long>(bytes));
        return;
    }
    done_ = done;
    what_ = what;
    DrawBar();
}

void Progress::Note(const std::string& text)
{
    // "\r" returns to the start of the line and "\033[K" erases it, so the note replaces the bar
    // instead of being appended to it.
    if (lineOpen_) std::fputs("\r\033[K", out_);
    std::fprintf(out_, "toycam: %s\n", text.c_str());
    if (lineOpen_) DrawBar();
    std::fflush(out_);
}

void Progress::DrawBar()
{
    constexpr int kWidth = 30;
    // For example, 7 of 20 done gives 7*30/20 = 10 '#'. A total of 0 draws a full bar instead of
    // dividing by zero.
    const int filled = total_ > 0 ? done_ * kWidth / total_ : kWidth;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(out_, "\r\033[K[%s] %d/%d %s", bar.c_str(), done_, total_, what_.c_str());
    std::fflush(out_);
    lineOpen_ = true;
}

void Progress::Finish()
{
    // Called again from the destructor, and lineOpen_ keeps the newline from being printed twice.
    if (lineOpen_) std::fputc('\n', out_);
    lineOpen_ = false;
}

}  // namespace toycam
