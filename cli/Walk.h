// The walk over the FILEs of the command line: with -r a folder is walked
// depth first, its entries in byte order of their names, so two walks of one
// tree meet the same files in the same order.
#pragma once

#include "hiromoji/Run.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hiromoji {

struct WalkOptions {
    bool Recursive = false;
    bool FollowLinks = false; // symbolic links to folders met in a walk
    // fnmatch patterns on a name found in a walk; a FILE named directly is always taken.
    std::vector<std::string> Include, Exclude, ExcludeDir;
};

// One step of the walk, in its order: a file to read, or a folder that was not walked.
struct WalkEntry {
    enum class Kind { File, Unreadable, Loop };
    Kind Type = Kind::File;
    FileName Name;     // the path as the walk found it
    uint64_t Size = 0; // a regular file's size, 0 for any other
    int ErrorCode = 0; // why an Unreadable folder could not be read
};

// Whether a file of this name found in a walk is read: it matches an
// --include, when there is one, and no --exclude.
bool Wanted(const std::string& name, const WalkOptions& options);

// Hands each entry under `file` to `take` in order, and stops early when
// `take` returns false; then it returns false too. A FILE that is not a
// folder (or any FILE without -r) is one entry, even when it cannot be
// opened: the run says why. In a walk, special files (FIFOs, sockets,
// devices) and links that lead nowhere are passed over.
bool Walk(const FileName& file, const WalkOptions& options, const std::function<bool(const WalkEntry&)>& take);

} // namespace hiromoji
