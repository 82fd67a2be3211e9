// Fuzzes the parser of message-text resource files: any bytes, no crash, and an accepted file
// keeps every text within its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "user/string_table_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    StringTable table;
    const bool accepted = ParseStringTableFile(std::string_view(reinterpret_cast<const char*>(data), size), table);
    if (!accepted && !table.empty()) std::abort();
    for (const auto& [number, text] : table) {
        if (number > 0xFFFF || text.size() > kMaxStringTableText) std::abort();
    }
    return 0;
}
