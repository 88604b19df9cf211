/*
 * Walks one command-line FILE and hands each entry to a callback. Walk builds a Walker. Root stats
 * the name, and with -r a folder goes to Folder. Folder lists the names sorted and passes each to
 * Child, which uses lstat to tell links apart. Above holds the (device, inode) of every folder
 * from the root down, so a folder seen again is reported as a Loop. A false return from Take
 * passes back up through every level and ends the walk.
 */
#include "Walk.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <utility>

namespace hiromoji {

namespace {

bool MatchesAny(const std::string& name, const std::vector<std::string>& patterns)
{
    // With flags 0, a wildcard also matches a leading dot, so "*" matches ".git".
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return ::fnmatch(p.c_str(), name.c_str(), 0) == 0; });
}

std::string Join(const std::string& folder, const std::string& name)
{
    // "a/" and "b" give "a/b", as "a" and "b" do; an empty folder gives "/b".
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

class Walker {
public:
    Walker(const WalkOptions& options, const std::function<bool(const WalkEntry&)>& take)
        : Options(options), Take(take)
    {
    }

    bool Root(const FileName& file)
    {
        struct stat info {};
        // Standard input is never stat'ed. stat follows links, so a FILE that links to a folder is
        // walked.
        bool known = !file.Standard && ::stat(file.Path.c_str(), &info) == 0;
        if (known && Options.Recursive && S_ISDIR(info.st_mode))
            return Folder(file.Path, info);
        // A FILE that cannot be stat'ed, or is not a regular file, is still handed over, with size
        // 0, so the run can open it and report why it failed.
        return Take({WalkEntry::Kind::File, file, known && S_ISREG(info.st_mode) ? SizeOf(info) : 0});
    }

private:
    static uint64_t SizeOf(const struct stat& info) { return static_cast<uint64_t>(info.st_size); }

    // A folder already on the path from the root (a link or a bind mount back
    // up the tree) is reported, not walked again.
    bool Folder(const std::string& path, const struct stat& info)
    {
        std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
        if (std::find(Above.begin(), Above.end(), id) != Above.end())
            return Take({WalkEntry::Kind::Loop, {path}});
        int error = 0;
        std::vector<std::string> names = List(path, error);
        // The names read before a listing error are still walked.
        if (error != 0 && !Take({WalkEntry::Kind::Unreadable, {path}, 0, error}))
            return false;
        Above.push_back(id);
        bool going = true;
        for (size_t i = 0; i < names.size() && going; ++i)
            going = Child(Join(path, names[i]), names[i]);
        Above.pop_back();
        return going;
    }

    // The folder's names in byte order; closed before any is walked, so a
    // deep tree holds no more than one folder open.
    static std::vector<std::string> List(const std::string& path, int& error)
    {
        std::vector<std::string> names;
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            error = errno;
            return names;
        }
        for (;;) {
            // readdir returns nullptr both at the end and on error; only errno, cleared here,
            // tells which.
            errno = 0;
            dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                error = errno;
                break;
            }
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(std::move(name));
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    bool Child(const std::string& path, const std::string& name)
    {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return Take({WalkEntry::Kind::Unreadable, {path}, 0, errno});
        bool link = S_ISLNK(info.st_mode);
        // A link whose target cannot be stat'ed is passed over. After this, info describes the
        // target.
        if (link && ::stat(path.c_str(), &info) != 0)
            return true;
        if (S_ISDIR(info.st_mode)) {
            // ExcludeDir applies only to folders found in the walk, never to a FILE named on the
            // command line.
            if ((link && !Options.FollowLinks) || MatchesAny(name, Options.ExcludeDir))
                return true;
            return Folder(path, info);
        }
        if (!S_ISREG(info.st_mode) || !Wanted(name, Options))
            return true;
        return Take({WalkEntry::Kind::File, {path}, SizeOf(info)});
    }

    const WalkOptions& Options;
    // These are held by reference, so a Walker must not outlive its arguments; Walk uses it as a
    // temporary.
    const std::function<bool(const WalkEntry&)>& Take;
    std::vector<std::pair<dev_t, ino_t>> Above; // the folders from the root down to here
};

} // namespace

bool Wanted(const std::string& name, const WalkOptions& options)
{
    // With Include empty and Exclude {"*.o"}, "a.o" is not wanted and "a.c" is.
    return (options.Include.empty() || MatchesAny(name, options.Include)) && !MatchesAny(name, options.Exclude);
}

bool Walk(const FileName& file, const WalkOptions& options, const std::function<bool(const WalkEntry&)>& take)
{
    return Walker(options, take).Root(file);
}

} // namespace hiromoji
