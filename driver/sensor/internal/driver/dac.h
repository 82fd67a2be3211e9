// Black-level table indexed by the exposure index, filled by the one-time scan.
#pragma once

#include "driver/ae_records.h"
#include "kernel/pool.h"
#include "kernel/types.h"

constexpr int kDacTableSize = 120;

class CDac {
public:
    KERNEL_POOL_OBJECT

    CDac();

    bool IsScanProcess() const { return m_scanning != 0; }
    // Fills the table and ends the scan; the arguments are not used.
    void Img_ScanDac(UCHAR* data, tagAEOutput& output);
    // The value for `index` clamped to 1-120.
    void GetDacValue(UCHAR index, UCHAR& value) const;

private:
    UCHAR m_scanning;
    UCHAR m_table[kDacTableSize + 1];  // entry 0 unused
};
