#include "PWDataManager.h"

#include "Alerts.h"
#include "LibraryFile.h"
#include "LibrarySaver.h"
#include "MainThread.h"
#include "RecordKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace tunelo {

namespace {

// The library keeps at most this many recent searches in its file.
constexpr qsizetype kMaximumRecentSearches = 5;

} // namespace

PWDataManager::~PWDataManager()
{
    // Whatever was changed in the last moments must reach the file before the library goes.
    waitForPendingSaves();
}

QString PWDataManager::libraryFilePath()
{
    return QDir::homePath() + QStringLiteral("/Music/Tunelo/Tunelo Music Library.tunelo");
}

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("PWDataManager", text);
}

// What the listener learns about a library file that could not be used: whether it could not
// be read or was read and made no sense, and where it now lies, since the library they find
// next is empty.
void tellLibraryFileUnusable(const LibraryLoadResult &result, const QString &path)
{
    QStringList lines;
    if (result.status == LibraryLoadResult::Unreadable)
        lines.append(translated("“%1”: %2.").arg(path, result.error));
    if (!result.movedAsidePath.isEmpty())
        lines.append(translated("The old file has been moved to “%1”; Tunelo starts with an empty library.")
                         .arg(result.movedAsidePath));
    else
        lines.append(translated("The old file could not be moved aside (%1) and is still at “%2”.")
                         .arg(result.moveAsideError, path));
    const QString message = result.status == LibraryLoadResult::Unreadable
        ? translated("Your music library could not be read.")
        : translated("Your music library has been corrupted.");
    runNoticeAlert(message, lines.join(QLatin1Char('\n')));
}

} // namespace

DictionaryPtr PWDataManager::loadLibrary()
{
    const QString path = libraryFilePath();
    LibraryLoadResult result = readLibraryFile(path);
    if (result.status == LibraryLoadResult::Loaded) {
        m_loadedPlist = std::move(result.plist);
        return result.root;
    }
    if (result.status != LibraryLoadResult::Missing)
        tellLibraryFileUnusable(result, path);

    // No usable file: the first run, as far as the listener is concerned. A listener who declines
    // ends the start here: the library written now would make the next start skip the licence.
    if (!m_runWelcomeWindow()) {
        m_licenceDeclined = true;
        return {};
    }
    saveLibrary();
    return {};
}

void PWDataManager::saveLibrary()
{
    if (m_licenceDeclined)
        return;
    // The file holds the newest five searches; the column layouts of one dropped here go with it.
    ArrayPtr recent = searches()->shallowCopy();
    while (recent->size() > kMaximumRecentSearches) {
        const DictionaryPtr oldest = recent->dictionaryAt(recent->size() - 1);
        if (oldest)
            removeAutosaveForTableColumnWithUID(QString::number(oldest->integer(key::ID)));
        recent->removeAt(recent->size() - 1);
    }

    // The texts of the changed songs and the copies of the lists are made here, on the main
    // thread that keeps changing the records, so that the worker writes one consistent state.
    saver().requestLibrarySave(*recent, *playlists(), library());
}

LibrarySaver &PWDataManager::saver()
{
    if (!m_saver) {
        // The worker hands its reports over and goes on; the pointer, made here on the main
        // thread, tells whether the manager is still there when a report arrives.
        const QPointer<PWDataManager> self(this);
        m_saver = std::make_unique<LibrarySaver>(
            libraryFilePath(),
            [self](const QString &failure) {
                runOnMainThread([self, failure] {
                    if (self)
                        self->librarySaveFinished(failure);
                });
            },
            [self] {
                runOnMainThread([self] {
                    if (self && !self->m_quitting)
                        self->saveLibrary();
                });
            });
    }
    return *m_saver;
}

void PWDataManager::waitForPendingSaves()
{
    if (m_saver)
        m_saver->waitForPendingSaves();
}

namespace {

QString saveFailureText(const QString &failure, const char *consequence)
{
    return QStringLiteral("%1.\n\n%2").arg(failure, translated(consequence));
}

} // namespace

void PWDataManager::librarySaveFinished(const QString &failure)
{
    if (m_quitting)
        return;
    if (failure.isEmpty()) {
        m_toldSaveFailure.clear();
        return;
    }
    // Every change saves again, and a full disk fails them all alike: one alert is enough.
    if (failure == m_toldSaveFailure)
        return;
    m_toldSaveFailure = failure;
    runNoticeAlert(translated("Your music library could not be saved."),
                   saveFailureText(failure, QT_TR_NOOP("Your changes are kept while Tunelo runs; the next change "
                                                       "tries to save them again, and so does quitting.")));
}

void PWDataManager::saveLibraryBeforeQuit()
{
    m_quitting = true;
    if (!m_saver)
        return;
    m_saver->waitForPendingSaves();
    if (m_saver->lastFailure().isEmpty())
        return;
    saveLibrary();
    m_saver->waitForPendingSaves();
    const QString failure = m_saver->lastFailure();
    if (failure.isEmpty())
        return;
    runNoticeAlert(translated("Your music library could not be saved."),
                   saveFailureText(failure, QT_TR_NOOP("The changes made since the last successful save are lost "
                                                       "when Tunelo quits.")));
}

} // namespace tunelo
