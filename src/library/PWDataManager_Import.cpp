#include "PWDataManager.h"

#include "Alerts.h"
#include "ITunesLibrary.h"

#include <QCoreApplication>

namespace tunelo {

QString PWDataManager::iTunesLibraryPath() const
{
    return tunelo::iTunesLibraryPath();
}

void PWDataManager::mergeLibraryWithITunesLibrary()
{
    const QString path = iTunesLibraryPath();
    QString error;
    // A listener who asked for the import and sees no song come in learns why; no library at
    // all is only logged, as before.
    if (!path.isEmpty() && !mergeITunesLibrary(*library(), path, &error))
        runNoticeAlert(QCoreApplication::translate("PWDataManager", "The iTunes library could not be read."),
                       QCoreApplication::translate("PWDataManager", "“%1”: %2.").arg(path, error));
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
