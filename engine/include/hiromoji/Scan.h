// The scan rules: which input bytes reach the output. Printable ASCII and
// Shift-JIS pairs are copied, tabs and line feeds pass, a NUL after text
// becomes a line break, everything else is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hiromoji {

class TextWriter;

constexpr size_t BlockSize = 32768;

constexpr bool IsLeadByte(uint8_t b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

constexpr bool IsTrailByte(uint8_t b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// Carried from block to block so that neither the line state nor a
// double-byte character is broken by a block boundary.
struct ScanState {
    bool AtLineStart = true;
    bool PendingLead = false;
    uint8_t PendingByte = 0;

    // PendingByte means nothing once PendingLead is clear.
    bool operator==(const ScanState& other) const
    {
        return AtLineStart == other.AtLineStart && PendingLead == other.PendingLead &&
               (!PendingLead || PendingByte == other.PendingByte);
    }
};

using ScanFunction = void (*)(ScanState& state, const uint8_t* block, size_t n, TextWriter& output);

// The straightforward scanner: the rules one byte at a time, in their order.
// Every faster scanner must give exactly its output.
void ScanBlock(ScanState& state, const uint8_t* block, size_t n, TextWriter& output);

// The rules step by step, telling `out` what each byte is; ScanBlock writes
// what it hears, the string filters gather it. Positions are indexes into
// the block; a pair held over from the last block is told at position -1.
//   out.Text(i, b)            a printable byte
//   out.Pair(i, lead, trail)  a double-byte character
//   out.Tab(i), out.LineBreak(i)
//   out.TakesPair(lead, trail)  false: the lead byte is dropped alone
//   out.Other(i, b)           a byte that no rule keeps; true when the
//                             listener takes it as text after all
template <class Out>
void ScanSteps(ScanState& state, const uint8_t* block, size_t n, Out& out)
{
    // The rules shared by every byte; false when none of them matched.
    auto common = [&](ptrdiff_t i, uint8_t b) {
        if ((b == 0x00 && !state.AtLineStart) || b == 0x0A) {
            out.LineBreak(i);
            state.AtLineStart = true;
        } else if (b == 0x09) {
            out.Tab(i);
            state.AtLineStart = true;
        } else if (b < 0x20) {
            // other control bytes, and a NUL at the start of a line
        } else if (b <= 0x7E) {
            out.Text(i, b);
            state.AtLineStart = false;
        } else {
            return false;
        }
        return true;
    };
    size_t i = 0;
    if (state.PendingLead && n > 0 && IsTrailByte(block[0]) && out.TakesPair(state.PendingByte, block[0])) {
        out.Pair(-1, state.PendingByte, block[0]);
        state.AtLineStart = false;
        i = 1;
    }
    while (n > 0 && i < n - 1) {
        uint8_t b = block[i];
        auto at = static_cast<ptrdiff_t>(i);
        if (!common(at, b)) {
            if (IsLeadByte(b) && IsTrailByte(block[i + 1]) && out.TakesPair(b, block[i + 1])) {
                out.Pair(at, b, block[i + 1]);
                state.AtLineStart = false;
                ++i;
            } else if (out.Other(at, b)) {
                state.AtLineStart = false;
            }
        }
        ++i;
    }
    state.PendingLead = false;
    if (n > 0 && i == n - 1) {
        uint8_t b = block[i];
        if (!common(static_cast<ptrdiff_t>(i), b)) {
            if (IsLeadByte(b)) {
                state.PendingLead = true;
                state.PendingByte = b;
            } else if (out.Other(static_cast<ptrdiff_t>(i), b)) {
                state.AtLineStart = false;
            }
        }
    }
}

} // namespace hiromoji
