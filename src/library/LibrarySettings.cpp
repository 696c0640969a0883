#include "LibrarySettings.h"

#include "UserDefaults.h"

namespace tunelo::settings {

QVariantMap libraryDefaults()
{
    return {
        {MusicFolder, MusicFolderDefault},
        {CopyImportedFilesToLibrary, true},
    };
}

QString musicFolderPath()
{
    QString folder = UserDefaults::standard().pathForKey(MusicFolder);
    if (folder.isEmpty())
        folder = UserDefaults::expandTilde(MusicFolderDefault);
    return folder;
}

} // namespace tunelo::settings
