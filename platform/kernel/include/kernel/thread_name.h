// Names for the threads a process starts, so that `top -H`, perf and /proc/PID/task/*/comm tell
// them apart. Every layer names its threads through this one helper, from inside the thread.
#pragma once

#include <cstddef>

namespace kernel {

// A thread name known at compile time. Linux keeps at most 15 characters (and fails the call
// above that), so a longer literal does not compile.
class ThreadName {
public:
    static constexpr std::size_t kMaxLength = 15;

    template <std::size_t N>
    consteval ThreadName(const char (&name)[N]) : name_(name)
    {
        static_assert(N >= 2 && N - 1 <= kMaxLength, "a thread name has 1 to 15 characters");
    }
    constexpr const char* c_str() const { return name_; }

private:
    const char* name_;
};

// Gives the calling thread its name.
void NameThisThread(ThreadName name);

}  // namespace kernel
