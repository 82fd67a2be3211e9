// Black-level table indexed by the exposure index, filled by the one-time scan.
#include "driver/dac.h"

#include <cstring>

namespace {

// Last index of each run of equal black-level values; the first run (value 4) starts at index 1.
struct DacRun {
    UCHAR lastIndex;
    UCHAR value;
};
constexpr DacRun kDacRuns[] = {
    {8, 4},   {19, 5},  {25, 6},  {32, 7},  {38, 8},  {45, 9},   {51, 10},  {57, 11},  {64, 12},
    {70, 13}, {77, 14}, {83, 15}, {90, 16}, {96, 17}, {102, 18}, {109, 19}, {115, 20}, {120, 21},
};

}  // namespace

CDac::CDac() : m_scanning(1)
{
    std::memset(m_table, 0, sizeof(m_table));
}

void CDac::Img_ScanDac(UCHAR*, tagAEOutput&)
{
    int index = 1;
    for (const DacRun& run : kDacRuns)
        for (; index <= run.lastIndex; ++index) m_table[index] = run.value;
    m_scanning = 0;
}

void CDac::GetDacValue(UCHAR index, UCHAR& value) const
{
    int i = index;
    if (i < 1) i = 1;
    if (i > kDacTableSize) i = kDacTableSize;
    value = m_table[i];
}
