/*
 * Walks a directory tree depth first and reports the regular files to a visitor. enter asks the
 * visitor, then lists the folder in one of two orders; take classifies an entry and reports it,
 * skips it or goes back into enter. A false return unwinds the whole recursion, with the reason
 * left in end_. visited_ is shared by all levels, so a folder with a known identity is not listed
 * twice.
 */
#include "core/platform/folder_walk.h"

#include <QFile>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include "core/platform/win/windows_files.h"
#else
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace app {

namespace fs = std::filesystem;

namespace {

using FolderId = std::pair<quint64, quint64>;

// The identity of a folder (links followed); false when it cannot be read.
bool folderId(const fs::path& path, FolderId& id)
{
#ifdef Q_OS_WIN
    return win::fileIdentity(path.native(), id.first, id.second);
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // Inode numbers are unique within one device, so the pair is needed to tell folders on
    // different file systems apart.
    id = {static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
    return true;
#endif
}

enum class EntryKind { folder, file, other };

class FolderWalk {
public:
    FolderWalk(const FolderWalkOptions& options, FolderWalkVisitor& visitor) : options_(options), visitor_(visitor) {}

    FolderWalkEnd run(const fs::path& root)
    {
        FolderId id;
        // Recorded before the walk, so a link below that leads back to the root is not entered. A
        // failed read is no error here: the root is entered anyway, and listing it gives the
        // reason.
        if (folderId(root, id))
            visited_.insert(id);
        enter(root);
        // Moves the result out, and visited_ stays filled, so one FolderWalk object serves one
        // run.
        return std::move(end_);
    }

private:
    // False when the walk must end (an error or a stop).
    bool enter(const fs::path& folder)
    {
        QString refused = visitor_.entering(folder);
        if (!refused.isEmpty()) {
            end_.error = std::move(refused);
            return false;
        }
        return options_.nameOrder ? enterInNameOrder(folder) : enterInListingOrder(folder);
    }

    bool enterInListingOrder(const fs::path& folder)
    {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        const fs::directory_iterator end;
        // On an error the iterator also becomes the end iterator, so the check after the loop is
        // what tells a failed listing from a finished one.
        while (!error && it != end) {
            if (!take(*it))
                return false;
            it.increment(error);
        }
        if (error)
            return failed(folder, error);
        return true;
    }

    bool enterInNameOrder(const fs::path& folder)
    {
        // The folder is read to its end before the first take, so a listing error here comes
        // before any of its files is reported; the other order may already have handed some over.
        std::vector<fs::directory_entry> entries;
        std::error_code error;
        fs::directory_iterator it(folder, error);
        const fs::directory_iterator end;
        while (!error && it != end) {
            entries.push_back(*it);
            it.increment(error);
        }
        if (error)
            return failed(folder, error);
        std::vector<std::pair<QString, fs::directory_entry>> named;
        named.reserve(entries.size());
        for (fs::directory_entry& entry : entries)
            named.emplace_back(fromFileSystemPath(entry.path().filename()), std::move(entry));
        // "B" and "b" are equal when folded, so the exact comparison puts "B" first. Without it
        // their order would be unspecified, as std::sort is not stable.
        std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
            const int folded = a.first.compare(b.first, Qt::CaseInsensitive);
            return folded != 0 ? folded < 0 : a.first < b.first;
        });
        for (const auto& [name, entry] : named) {
            if (!take(entry))
                return false;
        }
        return true;
    }

    bool take(const fs::directory_entry& entry)
    {
        // end_.error stays empty here, which lets the caller tell a stop from a failure.
        if (options_.stop && options_.stop->load()) {
            end_.stopped = true;
            return false;
        }
        switch (kindOf(entry)) {
        case EntryKind::folder:
            // A folder seen before counts as success, so its siblings are still walked.
            return !firstVisit(entry.path()) || enter(entry.path());
        case EntryKind::file:
            visitor_.file(fromFileSystemPath(entry.path()));
            return true;
        case EntryKind::other:
            return true;
        }
        return true;
    }

    EntryKind kindOf(const fs::directory_entry& entry) const
    {
        std::error_code error;
        if (options_.statusOfEachEntry) {
            const fs::file_status status = entry.status(error); // follows links
            if (error)
                return EntryKind::other; // a broken link
            if (fs::is_directory(status))
                return EntryKind::folder;
            return fs::is_regular_file(status) ? EntryKind::file : EntryKind::other;
        }
        // The listing's file type decides without a stat (only a link is followed).
        if (entry.is_directory(error))
            return EntryKind::folder;
        if (error)
            return EntryKind::other; // a broken link
        if (!entry.is_regular_file(error) || error)
            return EntryKind::other;
        return EntryKind::file;
    }

    bool firstVisit(const fs::path& folder)
    {
        FolderId id;
        // Without an identity nothing is recorded, so the once-only rule covers just the folders
        // whose identity could be read.
        if (!folderId(folder, id))
            return options_.enterUnidentifiedFolders;
        return visited_.insert(id).second;
    }

    bool failed(const fs::path& folder, const std::error_code& error)
    {
        end_.error = QString::fromStdString(error.message()) + ": "_L1 + fromFileSystemPath(folder);
        return false;
    }

    // Held by reference: the options and the visitor must outlive the walk.
    const FolderWalkOptions& options_;
    FolderWalkVisitor& visitor_;
    std::set<FolderId> visited_;
    FolderWalkEnd end_;
};

} // namespace

FolderWalkVisitor::~FolderWalkVisitor() = default;

QString FolderWalkVisitor::entering(const fs::path&) { return {}; }

FolderWalkEnd walkFolder(const fs::path& root, const FolderWalkOptions& options, FolderWalkVisitor& visitor)
{
    return FolderWalk(options, visitor).run(root);
}

QString fromFileSystemPath(const fs::path& path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

} // namespace app
