/*
 * Formats the job's progress line from the shared counters and the time elapsed since Start. The
 * percentage uses done bytes capped at the found total, while the rate uses the uncapped count in
 * millions of bytes per second. The file counts appear only when more than one file has been
 * found.
 */
#include "Progress.h"

#include <algorithm>
#include <cstdio>

namespace hiromoji {

std::string ProgressLine::Text(const JobCounts& counts, Clock::time_point now) const
{
    // A single file of unknown or zero size has nothing to measure, so the line is empty.
    bool several = counts.FilesFound > 1;
    if (counts.BytesFound == 0 && !several)
        return "";
    // A file that grows while it is read, or a stream, may pass what was found.
    uint64_t done = std::min(counts.BytesDone, counts.BytesFound);
    // Truncated, so 1234 of 5678 bytes shows 21% and only a finished job shows 100%.
    int percent = counts.BytesFound > 0 ? static_cast<int>(done * 100 / counts.BytesFound) : 0;
    double seconds = std::chrono::duration<double>(now - Start).count();
    double rate = seconds > 0 ? static_cast<double>(counts.BytesDone) / seconds / 1e6 : 0;
    char files[64] = "";
    if (several)
        std::snprintf(files, sizeof files, "%llu / %llu files  ", static_cast<unsigned long long>(counts.FilesDone),
                      static_cast<unsigned long long>(counts.FilesFound));
    char line[200];
    std::snprintf(line, sizeof line, "%3d%%  %s%llu / %llu bytes  %.0f MB/s", percent, files,
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(counts.BytesFound), rate);
    return line;
}

} // namespace hiromoji
