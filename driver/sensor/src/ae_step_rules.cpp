// Per-frame rules of the exposure step: the settle gate and the black-level value for an exposure index.
#include "driver/ae_step_rules.h"

namespace {

// Leaves `changed` as it is; only the six per-register flags are cleared.
void ClearChangeFlags(tagAEOutput& o)
{
    o.nyChanged = o.neChanged = o.linePerFrmChanged = o.gainChanged = o.mckSizeChanged = o.dacChanged = 0;
}

}  // namespace

bool AeSettleGate(tagAEOutput& o, UCHAR& waitCounter, UCHAR aeFlag, UCHAR agFlag)
{
    const bool exposure = o.nyChanged || o.neChanged || o.linePerFrmChanged || o.mckSizeChanged || o.dacChanged;
    const bool gain = o.gainChanged != 0;
    // Each pending group needs its own header flag at exactly 1.
    const bool ready = (!exposure && !gain) || (exposure && !gain && aeFlag == 1) ||
                       (!exposure && gain && agFlag == 1) || (exposure && gain && aeFlag == 1 && agFlag == 1);
    // Each unconfirmed frame is counted, and the fifth such frame lets the step run anyway.
    if (!ready) {
        ++waitCounter;
        if (waitCounter < kAeSettleFrames) return false;
    }
    ClearChangeFlags(o);
    waitCounter = 0;
    return true;
}

UCHAR AeBlackLevel(const CDac& dac, UCHAR k)
{
    UCHAR value = 0;
    dac.GetDacValue(k, value);
    // 16 becomes 15; 0 stays 0.
    if (value != 0 && value % 8 == 0) --value;
    return value;
}
