#include "ITunesLibrary.h"

#include "Array.h"
#include "Hash.h"
#include "Log.h"
#include "RecordKeys.h"
#include "TrackPaths.h"
#include "XmlPropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunelo {

namespace {

const QString RecentDatabasesKey = QStringLiteral("iTunesRecentDatabases");
const QString TracksKey = QStringLiteral("Tracks");
const QString PodcastKey = QStringLiteral("Podcast");
const QString MovieKey = QStringLiteral("Movie");
const QString TotalTimeKey = QStringLiteral("Total Time");
const QString PlayDateUTCKey = QStringLiteral("Play Date UTC");

// The bytes of a regular file. Anything else gives none: a FIFO would block the open, and a
// device is not ours to read. The file is read, not mapped, although an iTunes library can be
// hundreds of megabytes: a mapped file that shrinks while it is parsed (a library on a shared
// volume being rewritten) kills the process with SIGBUS, and mapped pages count toward the
// resident size as much as a copy on the heap does.
std::optional<QByteArray> readRegularFile(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    struct stat status {};
    QFile file;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)
        || !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return std::nullopt;
    }
    return file.readAll();
}

std::optional<Value> readPropertyList(const QString &path)
{
    const std::optional<QByteArray> bytes = readRegularFile(path);
    if (!bytes)
        return std::nullopt;
    return XmlPropertyList::read(*bytes);
}

// iTunes writes its URLs as "file://localhost/..."; they are read by the one rule for a
// song's Location. A plain path is taken as it stands.
QString pathOfURL(const QString &urlString)
{
    const QUrl url(urlString);
    if (!url.isValid())
        return {};
    if (url.scheme().isEmpty())
        return url.path(QUrl::FullyDecoded);
    return localFileOfLocation(urlString);
}

bool isFileAt(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

void copyString(const Dictionary &entry, Record &record, const QString &key)
{
    const Value *value = entry.find(key);
    if (value && value->isString())
        record.set(key, *value);
}

// The song record of one "Tracks" entry, or none for an entry the import leaves out.
RecordPtr recordFromEntry(const Dictionary &entry)
{
    if (entry.contains(PodcastKey) || entry.contains(MovieKey))
        return {};
    const Value *location = entry.find(key::Location);
    if (!location || !location->isString() || location->toString().isEmpty())
        return {};

    // Keys set in their sorted order are appended without a search: this runs for every song
    // of libraries of tens of thousands.
    auto record = Record::create();
    record->reserve(10);
    copyString(entry, *record, key::Album);
    copyString(entry, *record, key::Artist);
    const Value *totalTime = entry.find(TotalTimeKey);
    record->set(key::Duration, qint64(totalTime && totalTime->isNumber() ? totalTime->toInteger() / 1000 : 0));
    copyString(entry, *record, key::Genre);
    record->set(key::ID, trackIDForString(location->toString()));
    record->set(key::Location, *location);
    copyString(entry, *record, key::Name);
    if (const Value *playCount = entry.find(key::PlayCount); playCount && playCount->isNumber())
        record->set(key::PlayCount, playCount->toInteger());
    if (const Value *playDate = entry.find(PlayDateUTCKey); playDate && playDate->isDate())
        record->set(key::PlayDate, *playDate);
    record->set(key::ITunes, true);
    return record;
}

} // namespace

QString iTunesLibraryPath()
{
    const QString home = QDir::homePath();
    if (const auto preferences = readPropertyList(home + QStringLiteral("/Library/Preferences/com.apple.iApps.plist"))) {
        if (const DictionaryPtr root = preferences->toDictionary()) {
            if (const ArrayPtr recent = root->array(RecentDatabasesKey)) {
                for (const Value &entry : *recent) {
                    if (!entry.isString())
                        continue;
                    const QString path = pathOfURL(entry.toString());
                    if (isFileAt(path))
                        return path;
                }
            }
        }
    }
    const QString fallback = home + QStringLiteral("/Music/iTunes/iTunes Music Library.xml");
    if (isFileAt(fallback))
        return fallback;
    logLine(QStringLiteral("No iTunes music library found!"));
    return {};
}

void mergeITunesLibrary(Dictionary &library, const QString &iTunesLibraryFile)
{
    Dictionary::Storage records;
    {
        // The file's bytes go as soon as they are parsed, before any record is made.
        const std::optional<Value> root = readPropertyList(iTunesLibraryFile);
        const DictionaryPtr rootDictionary = root ? root->toDictionary() : DictionaryPtr();
        const DictionaryPtr tracks = rootDictionary ? rootDictionary->dictionary(TracksKey) : DictionaryPtr();
        if (!tracks)
            return;
        records.reserve(size_t(tracks->size()));
        for (const auto &track : *tracks) {
            const DictionaryPtr entry = track.second.toDictionary();
            if (!entry)
                continue;
            if (RecordPtr record = recordFromEntry(*entry)) {
                QString id = record->string(key::ID);
                records.emplace_back(std::move(id), Value(std::move(record)));
            }
        }
        // The parsed file goes here, before the library grows; the records share its strings.
    }
    library.insertMany(std::move(records));
}

void removeITunesItems(Dictionary &library)
{
    Dictionary::Storage kept;
    for (const auto &[id, value] : library) {
        const DictionaryPtr record = value.toDictionary();
        if (record && record->boolean(key::ITunes))
            continue;
        kept.emplace_back(id, value);
    }
    library.clear();
    library.insertMany(std::move(kept));
}

} // namespace tunelo
