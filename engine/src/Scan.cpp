#include "hiromoji/Scan.h"

#include "hiromoji/TextWriter.h"

namespace hiromoji {

namespace {

// The rules shared by every byte: line break, tab, control, printable.
// Returns false when none of them matched.
bool ScanCommonRules(ScanState& state, uint8_t b, TextWriter& output)
{
    if ((b == 0x00 && !state.AtLineStart) || b == 0x0A) {
        output.Put(0x0A);
        state.AtLineStart = true;
    } else if (b == 0x09) {
        output.Put(0x09);
        state.AtLineStart = true;
    } else if (b < 0x20) {
        // other control bytes, and a NUL at the start of a line
    } else if (b <= 0x7E) {
        output.Put(b);
        state.AtLineStart = false;
    } else {
        return false;
    }
    return true;
}

} // namespace

void ScanBlock(ScanState& state, const uint8_t* block, size_t n, TextWriter& output)
{
    size_t i = 0;
    if (state.PendingLead && n > 0 && IsTrailByte(block[0])) {
        output.Put(state.PendingByte);
        output.Put(block[0]);
        state.AtLineStart = false;
        i = 1;
    }
    while (n > 0 && i < n - 1) {
        uint8_t b = block[i];
        if (!ScanCommonRules(state, b, output) && IsLeadByte(b) && IsTrailByte(block[i + 1])) {
            output.Put(b);
            output.Put(block[i + 1]);
            state.AtLineStart = false;
            ++i;
        }
        ++i;
    }
    state.PendingLead = false;
    if (n > 0 && i == n - 1) {
        uint8_t b = block[i];
        if (!ScanCommonRules(state, b, output) && IsLeadByte(b)) {
            state.PendingLead = true;
            state.PendingByte = b;
        }
    }
}

} // namespace hiromoji
