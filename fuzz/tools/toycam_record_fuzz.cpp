// Fuzzes the parser of toycam's record of fetched pictures: any bytes, no crash; a refused record
// leaves nothing, and an accepted one keeps its limits and reads back the same from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fetch_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<toycam::FetchedItem> items;
    const bool accepted = toycam::ParseRecord(std::string_view(reinterpret_cast<const char*>(data), size), items);
    if (!accepted) {
        if (!items.empty()) std::abort();
        return 0;
    }
    for (const toycam::FetchedItem& item : items) {
        if (item.number < 1 || item.number > 65535 || item.width < 1 || item.height < 1 || item.file.size() > 4096 ||
            item.file.find('\0') != std::string::npos)
            std::abort();
    }
    std::vector<toycam::FetchedItem> again;
    if (!toycam::ParseRecord(toycam::FormatRecord(items), again) || again != items) std::abort();
    return 0;
}
