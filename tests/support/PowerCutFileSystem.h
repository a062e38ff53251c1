#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace CQ::Test {

/// A file system for the database files, and for the plain files of the
/// folders it watches, that can lose its power.
///
/// While it lives it is SQLite's default file system, over the one that was
/// the default before (its calls go through to it). It keeps apart what each
/// database, log and journal file was written since that file was last
/// synced: the bytes such a write replaced, by blocks of 512 bytes, and the
/// size the file had at its last sync. A power cut (cutPower()) then keeps
/// the disk as it is at that moment while the program goes on, and
/// restorePower() puts every file back as the power cut left it: the writes
/// since its last sync dropped (or kept, where the cut says so), its size
/// back to what was synced; the shared-memory index files (-shm) are gone, as
/// memory is. What the system writes back by itself after a while is
/// written back by writeBack().
///
///     PowerCutFileSystem disk;              // before the databases open
///     ... open, work ...
///     disk.cutPower();                      // the power goes
///     ... let every connection go ...
///     ASSERT_TRUE(disk.restorePower());     // the files as after the cut
///     ... open again, look ...
///
/// Between cutPower() and restorePower() nothing reaches the disk: writes,
/// truncations, syncs and deletions answer done and are dropped; reads see
/// what the disk held at the cut; opening a file fails. restorePower() needs
/// every file of this file system closed (false when one is still open).
/// Files that were never opened through it, and temporary files, are left
/// alone. Removing it (destruction) makes the earlier file system the
/// default again; every connection opened through it must be closed by then.
///
/// Plain files, written without SQLite, are followed in the folders named to
/// watchFolder(). There a folder's names (which name leads to which file)
/// reach the disk only when the folder itself is synced, and a file's
/// content only when the file is synced; what a folder held when its watch
/// began counts as on the disk. Only fsync() and fdatasync() sync: this
/// library defines both, so every program that links it has them, whether
/// it makes one of these or not. They go through to the system and, while a
/// folder is watched, note what they synced; every call linked statically
/// into the program comes here (the kernel's and SQLite's included), a
/// shared library's calls into the C library do not. restorePower() then
/// makes each watched folder hold exactly the names of its last sync, each
/// with the content of its file's last sync: names made, renamed or removed
/// since come undone, and a file never synced comes back empty, as a file
/// system that allocates blocks late leaves it. Between cutPower() and
/// restorePower() the program still changes the watched folders, and
/// nothing of it is kept. Regular files are followed, and sub-folders by
/// their names alone: one made since the folder's last sync goes at
/// restorePower() with all it holds, the others are left as they are; other
/// names go. The program must have closed the watched folders' files by
/// then, as it would after a cut.
///
/// One at a time per process. Thread-safety: every call, SQLite's included,
/// runs under one mutex; the watched folders have a mutex of their own,
/// since any thread may sync at any time.
class PowerCutFileSystem
{
public:
    /// What the power cut keeps of a file's writes since its last sync.
    enum class Keeps
    {
        Nothing,
        Everything
    };
    /// Decides per file (full path of the database, log or journal file).
    using Choice = std::function<Keeps(const std::string& path)>;

    PowerCutFileSystem();
    ~PowerCutFileSystem();
    PowerCutFileSystem(const PowerCutFileSystem&) = delete;
    PowerCutFileSystem& operator=(const PowerCutFileSystem&) = delete;

    /// The system writes back everything written so far, as it does on its
    /// own within seconds: what was there is kept whatever the next cut does.
    /// The watched folders' names and files included.
    void writeBack();
    /// Follows the plain files of `folder` (an existing folder, else
    /// std::invalid_argument; a link to one is followed) from now on, what it
    /// holds now counted as on the disk. Watched until this object goes; a
    /// second call for it starts again.
    void watchFolder(const std::string& folder);
    /// Bytes written to `path` since its last sync (in whole blocks).
    [[nodiscard]] std::size_t unsyncedBytes(const std::string& path) const;

    /// The power goes: from now on nothing reaches the disk. `keeps` decides
    /// for each database file what of its unsynced writes survives; by
    /// default none, as in the watched folders.
    void cutPower(Choice keeps = {});
    /// The power is back: each file as the cut left it, the watched folders
    /// too; writes reach the disk again. False while a database file is
    /// still open (nothing changed then), or when a file could not be put
    /// back.
    [[nodiscard]] bool restorePower();

    /// What SQLite's calls work on (defined with them).
    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace CQ::Test
