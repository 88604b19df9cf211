// The progress line of a whole job: files done of files found so far, bytes,
// and the rate since the start.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace hiromoji {

struct JobCounts {
    uint64_t FilesDone = 0, FilesFound = 0;
    uint64_t BytesDone = 0, BytesFound = 0;
};

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    explicit ProgressLine(Clock::time_point start = Clock::now()) : Start(start) {}

    // "42%  3 / 120 files  1234 / 5678 bytes  85 MB/s", without the files
    // for a single file; empty while there is nothing to measure (a single
    // stream of unknown size, or empty files).
    std::string Text(const JobCounts& counts, Clock::time_point now) const;

private:
    Clock::time_point Start;
};

} // namespace hiromoji
