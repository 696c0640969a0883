#pragma once

#include "Dictionary.h"
#include "MediaMetadata.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace tunelo {

// Brings audio files and folders from the disk into the library: each audio file becomes a song
// record described from its tags, copied into the music folder first when the listener's
// "CopyImportedFilesToLibrary" setting asks for it. Folders are imported level by level.
// Runs on the caller's thread and blocks until every path is done.
class FileImporter {
public:
    // Called with each audio file's path just before its record is made: the shell shows it as
    // the busy panel's "Adding %@".
    using WillAddHandler = std::function<void(const QString &path)>;

    FileImporter(Dictionary &library, WillAddHandler willAdd = {});

    // Imports the paths in the order given. Relative paths are taken against the current folder
    // so that a song's ID and location never depend on where the application was started.
    void addFiles(const QStringList &paths);

    // The IDs stored by this importer, in the order first stored; a song imported twice is
    // listed once.
    const QStringList &addedIDs() const { return m_addedIDs; }
    // The library's records under those IDs.
    std::vector<RecordPtr> addedRecords() const;

private:
    using FolderIdentity = std::pair<quint64, quint64>; // device, inode

    void importPaths(const QStringList &paths);
    void flushPending();
    void importFolder(const QString &path);
    void importAudioFile(const QString &path, const MediaMetadata &metadata, bool copyToLibrary);
    void store(RecordPtr record);

    Dictionary &m_library;
    WillAddHandler m_willAdd;
    QStringList m_addedIDs;
    QSet<QString> m_addedIDSet;
    // Records of the running call, stored together at its end: the library keeps its entries
    // sorted, and one insertion each would move the whole library for every file of a folder.
    Dictionary::Storage m_pending;
    int m_callDepth = 0;
    // The folders being imported at the moment, outermost first: a link back to one of them
    // would otherwise import the same tree forever.
    std::vector<FolderIdentity> m_openFolders;
};

// The request to open files with the application is about the library file itself when the first
// path's extension is "tunelo": the main window comes forward and nothing is imported.
bool isLibraryFileOpenRequest(const QStringList &paths);

} // namespace tunelo
