#include "hiromoji/Scan.h"

#include "hiromoji/TextWriter.h"

namespace hiromoji {

namespace {

// Writes every kept byte as it is decided; a line break as 0x0A.
struct WriteKept {
    TextWriter& Output;

    void Text(ptrdiff_t, uint8_t b) { Output.Put(b); }
    void Pair(ptrdiff_t, uint8_t lead, uint8_t trail)
    {
        Output.Put(lead);
        Output.Put(trail);
    }
    void Tab(ptrdiff_t) { Output.Put(0x09); }
    void LineBreak(ptrdiff_t) { Output.Put(0x0A); }
    bool TakesPair(uint8_t, uint8_t) { return true; }
    bool Other(ptrdiff_t, uint8_t) { return false; }
};

} // namespace

void ScanBlock(ScanState& state, const uint8_t* block, size_t n, TextWriter& output)
{
    WriteKept out{output};
    ScanSteps(state, block, n, out);
}

} // namespace hiromoji
