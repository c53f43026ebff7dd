/*
 * Moves staged files into a folder by renames, after writing down the whole plan, so that a later
 * run can finish or undo what was cut short. installJournalled writes the journal with the phase
 * "installing", makes the changes, then writes it again with "done". recoverLocked reads that text
 * back through parseJournal and decides by the phase: after "done" the old copies go, otherwise
 * the entries are undone in reverse. Both need the folder's lock, which recoverInstall takes by
 * itself and the others leave to their caller.
 */
#include "updater/core/install_journal.h"

namespace updater {

namespace {

std::function<void(const std::string&)>& stepHook()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

std::string inStaging(const std::string& relative) { return std::string(stagingName) + "/" + relative; }

bool endsWith(const std::string& text, std::string_view end)
{
    // The size test comes first: with a shorter text the subtraction would wrap around and compare
    // would throw std::out_of_range.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A recovery step that may fail: the recovery goes on with the next and says so at the end.
template<typename Step>
bool attempt(Step&& step)
{
    // Only InstallFailure counts as a failed step; anything else, InstallKilled included, passes
    // through and ends the recovery.
    try {
        step();
        return true;
    } catch (const InstallFailure&) {
        return false;
    }
}

// Puts the old copy back. A file in use (the running program on Windows) cannot be replaced
// but can be renamed: it goes into the staging folder, which a later recovery removes.
bool putBack(InstallFolder& folder, const std::string& relative, int& discarded)
{
    const std::string old = relative + oldSuffix;
    if (!folder.exists(old))
        return true; // no copy made: the old file is still in its place
    // The rename replaces the new file in one step, so the name is not missing in between.
    if (attempt([&] { folder.rename(old, relative); })) {
        installStep("put back " + relative);
        // Two names of one file (killed before the new file came in): the rename may leave both.
        return !folder.exists(old) || attempt([&] { folder.removeFile(old); });
    }
    // The rename failed although nothing stands in its way, so moving a file aside cannot help.
    // False keeps the journal for another try.
    if (!folder.exists(relative))
        return false;
    // A failure here is ignored because the folder may be there already; if it is truly missing,
    // the rename below fails and reports it.
    attempt([&] { folder.makeFolder(stagingName); });
    // The counter is shared by all entries of one recovery, so two files in use become discarded_1
    // and discarded_2 and do not replace each other.
    const std::string aside = inStaging("discarded_" + std::to_string(++discarded));
    return attempt([&] { folder.rename(relative, aside); }) && attempt([&] { folder.rename(old, relative); });
}

} // namespace

void setInstallStepHook(std::function<void(const std::string&)> hook) { stepHook() = std::move(hook); }

namespace {
bool& linksRefused()
{
    static bool refused = false;
    return refused;
}
} // namespace

void setHardLinksRefused(bool refused) { linksRefused() = refused; }
bool hardLinksRefused() { return linksRefused(); }

void installStep(const std::string& name)
{
    // Calling an empty std::function would throw, so without a hook a step does nothing.
    if (stepHook())
        stepHook()(name);
}

std::optional<std::string> stagedEntryPath(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return std::nullopt;
    if (name.size() >= 2 && name[1] == ':'
        && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return std::nullopt;
    std::string path;
    size_t start = 0;
    // The bound includes name.size(): a name ending in a separator gives one last empty step,
    // which is skipped. "a\./b/" splits into "a", ".", "b" and "", and the result is "a/b".
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view step = name.substr(start, end - start);
        start = end + 1;
        if (step.empty() || step == ".")
            continue;
        // Refused wherever it stands, not resolved: "a/../b" gives none although it would stay
        // inside the folder.
        if (step == "..")
            return std::nullopt;
        if (!path.empty())
            path += '/';
        path += step;
    }
    if (path.empty())
        return std::nullopt;
    return path;
}

std::string journalText(const std::string& phase, const std::vector<JournalEntry>& entries)
{
    std::string text = phase + "\n";
    for (const JournalEntry& entry : entries) {
        // parseJournal tests for these same letters, so both must change together. A replaced
        // "bin/x" in phase "done" gives the lines "done" and "R", tab, "bin/x".
        text += entry.kind == JournalEntry::Kind::folder  ? "D\t"
                : entry.kind == JournalEntry::Kind::added ? "A\t"
                                                          : "R\t";
        text += entry.relative + "\n";
    }
    return text;
}

// Entries are appended to what the vector holds, so the caller passes an empty one. Only an empty
// text returns false; a blank first line counts as an empty phase.
bool parseJournal(const std::string& text, std::string& phase, std::vector<JournalEntry>& entries)
{
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (first) {
            phase = line;
            first = false;
            continue;
        }
        // A usable line has a letter, a tab and at least one character of name. Others are skipped
        // without failing the whole journal.
        if (line.size() < 3 || line[1] != '\t' || (line[0] != 'D' && line[0] != 'A' && line[0] != 'R'))
            continue;
        const std::optional<std::string> relative = stagedEntryPath(line.substr(2));
        if (!relative)
            continue;
        const JournalEntry::Kind kind = line[0] == 'D' ? JournalEntry::Kind::folder
                                        : line[0] == 'A' ? JournalEntry::Kind::added
                                                         : JournalEntry::Kind::replaced;
        entries.push_back({kind, *relative});
    }
    return !first;
}

RecoveryOutcome recoverLocked(InstallFolder& folder)
{
    RecoveryOutcome outcome = RecoveryOutcome::nothing;
    std::string phase;
    std::vector<JournalEntry> entries;
    const std::optional<std::string> text = folder.read(journalName);
    if (text && parseJournal(*text, phase, entries)) {
        // Only the exact word counts as done; an unknown or empty phase is undone like
        // "installing".
        if (phase == "done") {
            // A copy that cannot go stays as a stray, never as a second version.
            for (const JournalEntry& entry : entries) {
                if (entry.kind == JournalEntry::Kind::replaced && folder.exists(entry.relative + oldSuffix)) {
                    attempt([&] { folder.removeFile(entry.relative + oldSuffix); });
                    installStep("old copy gone " + entry.relative);
                }
            }
            outcome = RecoveryOutcome::finished;
        } else {
            // Unfinished: every file goes back to what it was, newest change first.
            bool whole = true;
            int discarded = 0;
            // With a plan of folder "lib" and then file "lib/x", the reverse order removes the
            // file first, so the folder is empty when its turn comes.
            for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
                if (entry->kind == JournalEntry::Kind::replaced) {
                    // putBack stands left of the && so that it still runs after an earlier entry
                    // has failed.
                    whole = putBack(folder, entry->relative, discarded) && whole;
                } else if (entry->kind == JournalEntry::Kind::added) {
                    // Still staged: never moved in.
                    if (!folder.exists(inStaging(entry->relative)) && folder.exists(entry->relative))
                        whole = attempt([&] { folder.removeFile(entry->relative); }) && whole;
                } else if (folder.exists(entry->relative)) {
                    // Made for the install: it goes when nothing else came into it.
                    attempt([&] { folder.removeEmptyFolder(entry->relative); });
                }
            }
            outcome = whole ? RecoveryOutcome::rolledBack : RecoveryOutcome::incomplete;
        }
    }
    // After an incomplete undo the staging folder must stay too: a name still in it is how the
    // next recovery knows that an added file was never moved in. Without a journal this branch
    // runs as well and clears leftover staging. The journal goes last, so a kill before that
    // leaves it to be read again.
    if (outcome != RecoveryOutcome::incomplete) {
        folder.removeTree(stagingName);
        attempt([&] { folder.removeFile(journalName); });
    }
    // Temporary files of the journal and of older updaters.
    for (const std::string& name : folder.topLevelNames()) {
        // The journal and the staging folder begin with the same prefix; the ".tmp" ending is what
        // keeps them out of this removal.
        if (name.rfind(".zorviks_update_", 0) == 0 && endsWith(name, ".tmp"))
            attempt([&] { folder.removeFile(name); });
    }
    return outcome;
}

RecoveryOutcome recoverInstall(InstallFolder& folder)
{
    const InstallLock lock(folder);
    if (!lock.held())
        return RecoveryOutcome::busy;
    return recoverLocked(folder);
}

void installJournalled(InstallFolder& folder, const std::vector<JournalEntry>& plan,
                       const std::function<void(const JournalEntry&)>& prepare)
{
    // Written before the first change, so each change below is already on record when a kill
    // comes.
    folder.writeDurably(journalName, journalText("installing", plan));
    installStep("journal");
    // A separate pass, so that a planned folder exists before any file is renamed into it.
    for (const JournalEntry& entry : plan) {
        if (entry.kind == JournalEntry::Kind::folder && !folder.exists(entry.relative))
            folder.makeFolder(entry.relative);
    }
    for (const JournalEntry& entry : plan) {
        if (entry.kind == JournalEntry::Kind::folder)
            continue;
        // Runs while the name still holds its old content; if it throws, this entry has changed
        // nothing yet.
        if (prepare)
            prepare(entry);
        if (entry.kind == JournalEntry::Kind::replaced) {
            // Must come before the rename, which would otherwise destroy the only old content. A
            // kill between the two leaves both names, which putBack handles.
            folder.keepCopy(entry.relative, entry.relative + oldSuffix);
            installStep("kept " + entry.relative);
        }
        // Moving the file also empties its staged name, the sign by which a recovery tells that an
        // added file came in.
        folder.rename(inStaging(entry.relative), entry.relative);
        installStep("in place " + entry.relative);
    }
    // This write decides the install: a kill just before it brings the old files back, a kill just
    // after it keeps the new ones. The old copies are still there afterwards and go with the next
    // recoverLocked.
    folder.writeDurably(journalName, journalText("done", plan));
    installStep("done");
}

} // namespace updater
