#include "FastScan.h"

#include "hiromoji/TextWriter.h"

namespace hiromoji {

namespace {

// The rules one byte at a time, with the pair rule as a held lead byte: a
// lead byte waits for the next byte, which makes it a pair or drops it.
uint8_t* ScanBytes(ScanState& state, const uint8_t* p, const uint8_t* end, uint8_t* out, bool crLf)
{
    bool atLineStart = state.AtLineStart;
    bool pending = state.PendingLead;
    uint8_t lead = state.PendingByte;
    for (; p < end; ++p) {
        uint8_t b = *p;
        if (pending) {
            pending = false;
            if (IsTrailByte(b)) {
                out[0] = lead;
                out[1] = b;
                out += 2;
                atLineStart = false;
                continue;
            }
        }
        if ((b == 0x00 && !atLineStart) || b == 0x0A) {
            if (crLf)
                *out++ = 0x0D;
            *out++ = 0x0A;
            atLineStart = true;
        } else if (b == 0x09) {
            *out++ = 0x09;
            atLineStart = true;
        } else if (b < 0x20) {
        } else if (b <= 0x7E) {
            *out++ = b;
            atLineStart = false;
        } else if (IsLeadByte(b)) {
            pending = true;
            lead = b;
        }
    }
    state.AtLineStart = atLineStart;
    state.PendingLead = pending;
    state.PendingByte = lead;
    return out;
}

void ScanWithChunks(ChunkFunction chunks, ScanState& state, const uint8_t* block, size_t n, TextWriter& output)
{
    bool crLf = output.UsesCrLf();
    uint8_t* out = output.Reserve(2 * n + 2 + ChunkSize);
    const uint8_t* p = block;
    const uint8_t* end = block + n;
    // A lead byte held from the last block pairs with this block's first byte,
    // or is dropped; an empty block drops it too.
    if (state.PendingLead) {
        state.PendingLead = false;
        if (p < end && IsTrailByte(*p)) {
            out[0] = state.PendingByte;
            out[1] = *p++;
            out += 2;
            state.AtLineStart = false;
        }
    }
    ChunkCarry carry{state.AtLineStart, false};
    p += chunks(carry, p, static_cast<size_t>(end - p), out, crLf);
    state.AtLineStart = carry.AtLineStart;
    if (carry.TrailTaken) {
        *out++ = *p++;
        state.AtLineStart = false;
    }
    output.Commit(ScanBytes(state, p, end, out, crLf));
}

} // namespace

void ScanBlockPortable(ScanState& state, const uint8_t* block, size_t n, TextWriter& output)
{
    ScanWithChunks(ScanChunksPortable, state, block, n, output);
}

void ScanBlockAvx2(ScanState& state, const uint8_t* block, size_t n, TextWriter& output)
{
    ScanWithChunks(ScanChunksAvx2, state, block, n, output);
}

void ScanBlockAvx512(ScanState& state, const uint8_t* block, size_t n, TextWriter& output)
{
    ScanWithChunks(ScanChunksAvx512, state, block, n, output);
}

} // namespace hiromoji
