/*
 * Merges the iTunes library's songs into the manager's library or removes them again, then
 * refreshes the shown lists and saves.
 */
#include "PWDataManager.h"

#include "ITunesLibrary.h"

namespace tunelo {

QString PWDataManager::iTunesLibraryPath() const
{
    return tunelo::iTunesLibraryPath();
}

void PWDataManager::mergeLibraryWithITunesLibrary()
{
    const QString path = iTunesLibraryPath();
    // An empty path skips the merge only; reload and save still run.
    if (!path.isEmpty())
        mergeITunesLibrary(*library(), path);
    reloadData();
    saveLibrary();
}

void PWDataManager::removeITunesItemsFromLibrary()
{
    removeITunesItems(*library());
    reloadData();
    saveLibrary();
}

} // namespace tunelo
