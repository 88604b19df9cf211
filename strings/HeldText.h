// The text of one string while it is not yet known whether it is kept:
// in memory up to a limit, past it in one temporary file, made when it is
// first needed and kept for the rest of the run. A failure to make or write
// that file is kept and ends the run; nothing is ever written twice.
#pragma once

#include "hiromoji/Run.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hiromoji {

class HeldText {
public:
    static constexpr size_t MemoryLimit = 1 << 20;

    explicit HeldText(size_t memoryLimit = MemoryLimit) : Limit(memoryLimit) {}
    ~HeldText();
    HeldText(const HeldText&) = delete;
    HeldText& operator=(const HeldText&) = delete;

    void Append(std::string_view bytes);
    void Clear();
    uint64_t Size() const { return Spilled + Memory.size(); }
    bool Empty() const { return Size() == 0; }
    // The memory it has taken, whatever it holds now.
    size_t Room() const { return Memory.capacity() + First.capacity(); }
    // The text in order, in pieces; false when the temporary file fails.
    template <class Piece>
    bool ForEach(Piece&& piece);
    // The first bytes, for looking at without reading the file back.
    std::string_view Head() const { return Spilled == 0 ? std::string_view(Memory) : std::string_view(First); }

    const std::optional<RunFailure>& Failure() const { return Fault; }

private:
    bool Fail(int error);
    bool Spill();
    bool ReadBack(std::string& chunk, uint64_t at);

    size_t Limit;
    std::string Memory;
    std::string First; // the head of a string that spilled
    uint64_t Spilled = 0;
    int Fd = -1;
    std::optional<RunFailure> Fault;
};

template <class Piece>
bool HeldText::ForEach(Piece&& piece)
{
    std::string chunk;
    for (uint64_t at = 0; at < Spilled; at += chunk.size()) {
        if (!ReadBack(chunk, at))
            return false;
        piece(std::string_view(chunk));
    }
    piece(std::string_view(Memory));
    return true;
}

} // namespace hiromoji
