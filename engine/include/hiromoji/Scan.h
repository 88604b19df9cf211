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

} // namespace hiromoji
