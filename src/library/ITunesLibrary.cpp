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

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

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

// The file at the path when it is a regular file, open for reading. Anything else gives none,
// and `why` (when given) the reason: a FIFO would block the open, and a device is not ours to read.
bool openRegularFile(const QString &path, QFile &file, QString *why = nullptr)
{
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("no file named"));
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat status {};
    const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    if (!regular || !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return fail(S_ISDIR(status.st_mode) ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                            : QStringLiteral("Not a regular file"));
    }
    return true;
}

// The bytes of a small regular file (the iApps preferences). The file is read, not mapped: a
// mapped file that shrinks while it is parsed kills the process with SIGBUS.
std::optional<QByteArray> readRegularFile(const QString &path)
{
    QFile file;
    if (!openRegularFile(path, file))
        return std::nullopt;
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

namespace {

// Reads the "Tracks" entries of an iTunes library one at a time from the file, in pieces, and
// hands each one, parsed, to a callback: a library of tens of thousands of songs is a file of
// a hundred megabytes or more, and a whole tree of it would cost several times that. Outside
// the entries the file is only scanned for its markup (the rest of it, the playlists above all,
// is not read here); an entry is parsed by the property-list reader. The document's markup must
// hold together to its end, or nothing counts: a file cut short adds no song. A value within an
// entry is another program's business: a number beyond 64 bits reads as the nearest that fits,
// and an entry whose values cannot be read at all is passed over with a log line, so that one
// odd song costs only itself.
class ITunesTracksStream {
public:
    explicit ITunesTracksStream(QFile &file) : m_file(file) {}

    template<typename Entry>
    bool read(Entry entry)
    {
        Token token;
        if (!nextToken(token) || token.kind != Token::Start || token.name != "plist" || token.empty)
            return failWith(QStringLiteral("no <plist> at its start"));
        if (!nextToken(token) || token.kind != Token::Start || token.name != "dict")
            return failWith(QStringLiteral("its root is no dictionary"));
        if (!token.empty) {
            for (;;) {
                if (!nextToken(token))
                    return failWith(QStringLiteral("the root dictionary does not close"));
                if (token.kind == Token::End && token.name == "dict")
                    break;
                if (token.kind != Token::Start || token.name != "key")
                    return failWith(QStringLiteral("a value without its key"));
                QByteArray key;
                if ((!token.empty && !keyText(key)) || !nextToken(token) || token.kind != Token::Start)
                    return failWith(QStringLiteral("a key without its value"));
                if (key == "Tracks" && token.name == "dict") {
                    if (!token.empty && !tracks(entry))
                        return false;
                } else if (!skipElement(token)) {
                    return failWith(QStringLiteral("an element that does not close"));
                }
            }
        }
        if (!nextToken(token) || token.kind != Token::End || token.name != "plist")
            return failWith(QStringLiteral("</plist> missing"));
        if (nextToken(token) || !m_atEnd || m_failed)
            return failWith(QStringLiteral("more after </plist>"));
        return true;
    }

    // Why the document could not be read, once read has answered false.
    const QString &error() const { return m_error; }

private:
    struct Token {
        enum Kind { Start, End } kind = Start;
        // Points into the buffer: good until the next read.
        std::string_view name;
        bool empty = false;
        qsizetype begin = 0; // offsets in the buffer
        qsizetype end = 0;
    };

    static constexpr qsizetype kChunk = 1 << 20;

    // Makes at least `count` bytes from the position on available, reading on; false at the
    // end of the file.
    bool ensure(qsizetype count)
    {
        while (m_buffer.size() - m_position < count) {
            if (m_atEnd)
                return false;
            // What lies before the position (or the entry being gathered) is no longer needed.
            const qsizetype keep = m_pinned >= 0 ? m_pinned : m_position;
            if (keep > 0 && keep >= m_buffer.size() / 2) {
                m_buffer.remove(0, keep);
                m_dropped += keep;
                m_position -= keep;
                if (m_pinned >= 0)
                    m_pinned = 0;
            }
            const qsizetype before = m_buffer.size();
            m_buffer.resize(before + kChunk);
            const qint64 got = m_file.read(m_buffer.data() + before, kChunk);
            m_buffer.resize(before + std::max<qint64>(got, 0));
            if (got <= 0)
                m_atEnd = true;
        }
        return true;
    }

    // The offset of `what` at or after `from`, reading on as needed; -1 at the end of the file.
    qsizetype findFrom(qsizetype from, std::string_view what)
    {
        for (;;) {
            const std::string_view rest(m_buffer.constData() + from, size_t(m_buffer.size() - from));
            const size_t found = rest.find(what);
            if (found != std::string_view::npos)
                return from + qsizetype(found);
            const qsizetype scanned = std::max<qsizetype>(from, m_buffer.size() - qsizetype(what.size()) + 1);
            const qsizetype offset = scanned - m_position;
            if (!ensure(m_buffer.size() - m_position + 1))
                return -1;
            from = m_position + offset;
        }
    }

    static bool isNameByte(char c)
    {
        return c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '<';
    }

    // The next start or end tag, past text, comments, processing instructions, the DOCTYPE and
    // CDATA sections. False at the end of the file or on markup that does not close.
    bool nextToken(Token &token)
    {
        for (;;) {
            const qsizetype angle = findFrom(m_position, "<");
            if (angle < 0) {
                m_position = m_buffer.size();
                return false;
            }
            m_position = angle;
            if (!ensure(2))
                return endsEarly();
            const char *p = m_buffer.constData() + m_position;
            if (p[1] == '!' || p[1] == '?') {
                if (!skipSpecial())
                    return endsEarly();
                continue;
            }
            const bool end = p[1] == '/';
            const qsizetype close = findFrom(m_position, ">");
            if (close < 0)
                return endsEarly();
            p = m_buffer.constData() + m_position;
            const char *name = p + (end ? 2 : 1);
            const char *stop = m_buffer.constData() + close;
            const char *nameEnd = name;
            while (nameEnd < stop && isNameByte(*nameEnd))
                ++nameEnd;
            if (nameEnd == name)
                return fail();
            token.kind = end ? Token::End : Token::Start;
            token.begin = m_position;
            token.end = close + 1;
            token.empty = !end && stop[-1] == '/';
            token.name = std::string_view(name, size_t(nameEnd - name));
            m_position = close + 1;
            return true;
        }
    }

    // At "<!" or "<?": a comment, CDATA section, DOCTYPE (with an internal subset) or a
    // processing instruction, skipped whole.
    bool skipSpecial()
    {
        if (!ensure(9))
            ensure(4);
        const std::string_view at(m_buffer.constData() + m_position, size_t(m_buffer.size() - m_position));
        std::string_view close;
        if (at.substr(0, 4) == "<!--")
            close = "-->";
        else if (at.substr(0, 9) == "<![CDATA[")
            close = "]]>";
        else if (at.substr(0, 2) == "<?")
            close = "?>";
        if (!close.empty()) {
            const qsizetype found = findFrom(m_position + 2, close);
            if (found < 0)
                return false;
            m_position = found + qsizetype(close.size());
            return true;
        }
        // A declaration: up to the '>' outside brackets and quotes.
        int brackets = 0;
        char quote = 0;
        for (qsizetype i = m_position + 2;; ++i) {
            if (i >= m_buffer.size()) {
                const qsizetype offset = i - m_position;
                if (!ensure(offset + 1))
                    return false;
                i = m_position + offset;
            }
            const char c = m_buffer.at(i);
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                --brackets;
            } else if (c == '>' && brackets <= 0) {
                m_position = i + 1;
                return true;
            }
        }
    }

    // Past a value element whose start tag was just read, down to its matching end tag.
    bool skipElement(const Token &start)
    {
        if (start.empty)
            return true;
        const std::string name(start.name);
        int depth = 1;
        Token token;
        while (depth > 0) {
            if (!nextToken(token))
                return m_failed ? false : endsEarly();
            if (token.kind == Token::End)
                --depth;
            else if (!token.empty)
                ++depth;
        }
        return token.name == name || fail();
    }

    // Just past <key>: its raw text up to </key>. Keys are compared as written, which is how
    // iTunes writes "Tracks".
    bool keyText(QByteArray &key)
    {
        m_pinned = m_position;
        Token token;
        const bool next = nextToken(token);
        const bool read = next && token.kind == Token::End && token.name == "key";
        const qsizetype from = m_pinned;
        m_pinned = -1;
        if (!next && !m_failed)
            return endsEarly();
        if (!read)
            return fail();
        key = QByteArray(m_buffer.constData() + from, token.begin - from);
        return true;
    }

    template<typename Entry>
    bool tracks(Entry &entry)
    {
        Token token;
        for (;;) {
            if (!nextToken(token))
                return failWith(QStringLiteral("the \"Tracks\" dictionary does not close"));
            if (token.kind == Token::End && token.name == "dict")
                return true;
            if (token.kind != Token::Start || token.name != "key")
                return failWith(QStringLiteral("a track without its key"));
            // The entry's key (the track's number) only names it in messages: a song is keyed by
            // its file.
            QByteArray name;
            if ((!token.empty && !keyText(name)) || !nextToken(token) || token.kind != Token::Start)
                return failWith(QStringLiteral("a track key without its entry"));
            if (token.name != "dict" || token.empty) {
                if (!skipElement(token))
                    return failWith(QStringLiteral("an element that does not close"));
                continue;
            }
            const qsizetype entryOffset = m_dropped + token.begin;
            m_pinned = token.begin;
            const bool closed = skipElement(token);
            const qsizetype begin = m_pinned;
            m_pinned = -1;
            if (!closed)
                return failWith(QStringLiteral("track %1 does not close").arg(trackName(name)));
            QString why;
            bool inValue = false;
            const std::optional<Value> parsed = m_reader.read(m_buffer.constData() + begin, m_position - begin, &why, &inValue);
            if (!parsed && !inValue) {
                m_failed = true;
                m_error = QStringLiteral("track %1 at byte %2: %3").arg(trackName(name)).arg(entryOffset).arg(why);
                return false;
            }
            if (!parsed) {
                logLine(QStringLiteral("Skipping iTunes track %1 at byte %2: %3").arg(trackName(name)).arg(entryOffset).arg(why));
                continue;
            }
            if (const Dictionary *dictionary = parsed->dictionaryPointer())
                entry(*dictionary);
        }
    }

    static QString trackName(const QByteArray &key)
    {
        return QString::fromUtf8(key.left(40)).simplified();
    }

    bool fail()
    {
        m_failed = true;
        if (m_error.isEmpty())
            m_error = QStringLiteral("malformed markup at byte %1").arg(m_dropped + m_position);
        return false;
    }

    bool endsEarly()
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the file ends at byte %1 before its markup closes").arg(m_dropped + m_buffer.size());
        m_failed = true;
        return false;
    }

    // The first fault found is the one told: markup that fails to close is reported where it
    // lies, a file that ends early as such, anything else as `what`.
    bool failWith(const QString &what)
    {
        if (m_error.isEmpty()) {
            if (m_atEnd && m_position >= m_buffer.size())
                return endsEarly();
            m_error = QStringLiteral("%1 at byte %2").arg(what).arg(m_dropped + m_position);
        }
        m_failed = true;
        return false;
    }

    QFile &m_file;
    QByteArray m_buffer;
    qsizetype m_position = 0;
    qsizetype m_pinned = -1;
    bool m_atEnd = false;
    bool m_failed = false;
    qsizetype m_dropped = 0; // bytes of the file before the buffer's start
    QString m_error;
    XmlPropertyListReader m_reader{XmlPropertyListReader::Options{.clampIntegers = true}};
};

} // namespace

bool mergeITunesLibrary(Dictionary &library, const QString &iTunesLibraryFile, QString *error)
{
    const auto fail = [&](const QString &why) {
        logLine(QStringLiteral("Failed reading the iTunes library %1: %2").arg(iTunesLibraryFile, why));
        if (error)
            *error = why;
        return false;
    };
    QFile file;
    QString why;
    if (!openRegularFile(iTunesLibraryFile, file, &why))
        return fail(why);
    Dictionary::Storage records;
    ITunesTracksStream stream(file);
    const bool whole = stream.read([&records](const Dictionary &entry) {
        if (RecordPtr record = recordFromEntry(entry)) {
            QString id = record->string(key::ID);
            records.emplace_back(std::move(id), Value(std::move(record)));
        }
    });
    if (!whole)
        return fail(stream.error());
    library.insertMany(std::move(records));
    if (error)
        error->clear();
    return true;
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
