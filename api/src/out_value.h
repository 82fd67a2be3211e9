// Writing an export's out argument: a null pointer from the caller is skipped, not written.
#pragma once

#include <cstdint>

namespace zvqm {

inline void Put(std::int32_t* out, std::int32_t value)
{
    if (out != nullptr) *out = value;
}

}  // namespace zvqm
