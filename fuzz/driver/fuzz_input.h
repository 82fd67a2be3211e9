// Reads a fuzzer's input as a sequence of small numbers and byte runs; past its end every read
// gives zeros, so a target never needs to check what is left.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

    std::uint16_t Word()
    {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }

    // Copies up to `count` bytes into `out`, zero-filling what the input lacks.
    void Bytes(std::uint8_t* out, std::size_t count)
    {
        const std::size_t take = std::min(count, size_ - std::min(at_, size_));
        if (take != 0) std::memcpy(out, data_ + at_, take);
        std::memset(out + take, 0, count - take);
        at_ += take;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace fuzz
