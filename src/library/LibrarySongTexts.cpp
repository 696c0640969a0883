#include "LibrarySongTexts.h"

#include "Dictionary.h"
#include "LibraryFile.h"
#include "XmlPropertyList.h"

#include <algorithm>
#include <cstring>

namespace tunelo {

namespace {

// Songs per run: long enough that the compressor finds the markup and the keys repeated, short
// enough that a change unpacks and packs a few tens of kilobytes.
constexpr qsizetype kRunLength = 64;
// zlib's fastest level: the runs are packed again at every change of one of their songs.
constexpr int kPackLevel = 1;

void appendNumber(QByteArray &out, quint32 number)
{
    const char bytes[4] = {char(number >> 24), char(number >> 16), char(number >> 8), char(number)};
    out.append(bytes, 4);
}

bool readNumber(const QByteArray &in, qsizetype &at, quint32 &number)
{
    if (in.size() - at < 4)
        return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(in.constData() + at);
    number = quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | quint32(bytes[3]);
    at += 4;
    return true;
}

bool startsWith(const char *at, const char *end, const char *literal, size_t length)
{
    return size_t(end - at) >= length && std::memcmp(at, literal, length) == 0;
}

template<size_t N>
bool startsWith(const char *at, const char *end, const char (&literal)[N])
{
    return startsWith(at, end, literal, N - 1);
}

} // namespace

bool LibrarySongTexts::keyLess(const QString &a, const QString &b)
{
    // Dictionary's order: UTF-16 code units, then length.
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

LibrarySongTexts::Run LibrarySongTexts::pack(std::vector<Change>::const_iterator begin,
                                             std::vector<Change>::const_iterator end)
{
    Run run;
    run.firstKey = begin->first;
    QByteArray plain;
    for (auto song = begin; song != end; ++song) {
        appendNumber(plain, quint32(song->first.size()));
        plain.append(reinterpret_cast<const char *>(song->first.utf16()), song->first.size() * 2);
        appendNumber(plain, quint32(song->second.size()));
        plain.append(song->second);
        ++run.count;
    }
    run.packed = qCompress(plain, kPackLevel);
    // qCompress leaves room for the worst case; the runs are kept for the whole run.
    run.packed.squeeze();
    return run;
}

std::vector<LibrarySongTexts::Change> LibrarySongTexts::unpack(const Run &run)
{
    const QByteArray plain = qUncompress(run.packed);
    std::vector<Change> songs;
    songs.reserve(size_t(run.count));
    qsizetype at = 0;
    quint32 length = 0;
    while (at < plain.size() && readNumber(plain, at, length)) {
        QString key(reinterpret_cast<const QChar *>(plain.constData() + at), qsizetype(length));
        at += qsizetype(length) * 2;
        if (!readNumber(plain, at, length))
            break;
        songs.emplace_back(std::move(key), plain.mid(at, qsizetype(length)));
        at += qsizetype(length);
    }
    return songs;
}

void LibrarySongTexts::replaceRuns(size_t at, size_t n, const std::vector<Change> &songs)
{
    std::vector<Run> made;
    for (size_t from = 0; from < songs.size(); from += size_t(kRunLength)) {
        const size_t to = std::min(songs.size(), from + size_t(kRunLength));
        made.push_back(pack(songs.begin() + qsizetype(from), songs.begin() + qsizetype(to)));
    }
    for (size_t i = at; i < at + n; ++i)
        m_count -= m_runs[i].count;
    for (const Run &run : made)
        m_count += run.count;
    m_runs.erase(m_runs.begin() + qsizetype(at), m_runs.begin() + qsizetype(at + n));
    m_runs.insert(m_runs.begin() + qsizetype(at), std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
}

void LibrarySongTexts::apply(const std::vector<Change> &changes)
{
    // From the last run to the first, so that the runs before the one being replaced keep
    // their places. A change belongs to the last run whose first key is not after it (or to the
    // first run).
    size_t changeEnd = changes.size();
    while (changeEnd > 0) {
        const QString &key = changes[changeEnd - 1].first;
        auto after = std::upper_bound(m_runs.begin(), m_runs.end(), key,
                                      [](const QString &k, const Run &run) { return keyLess(k, run.firstKey); });
        const size_t run = after == m_runs.begin() ? 0 : size_t(after - m_runs.begin()) - 1;
        size_t changeBegin = changeEnd - 1;
        if (!m_runs.empty() && run > 0)
            while (changeBegin > 0 && !keyLess(changes[changeBegin - 1].first, m_runs[run].firstKey))
                --changeBegin;
        else
            changeBegin = 0;

        std::vector<Change> songs = m_runs.empty() ? std::vector<Change>() : unpack(m_runs[run]);
        std::vector<Change> merged;
        merged.reserve(songs.size() + (changeEnd - changeBegin));
        auto old = songs.begin();
        for (size_t c = changeBegin; c < changeEnd; ++c) {
            const Change &change = changes[c];
            while (old != songs.end() && keyLess(old->first, change.first))
                merged.push_back(std::move(*old++));
            if (old != songs.end() && old->first == change.first)
                ++old;
            if (!change.second.isEmpty())
                merged.push_back(change);
        }
        std::move(old, songs.end(), std::back_inserter(merged));
        // A run that grew past twice its length is cut again; one that shrank stays as it is.
        if (merged.size() <= size_t(2 * kRunLength) && !merged.empty()) {
            Run packed = pack(merged.begin(), merged.end());
            if (m_runs.empty()) {
                m_count = packed.count;
                m_runs.push_back(std::move(packed));
            } else {
                m_count += packed.count - m_runs[run].count;
                m_runs[run] = std::move(packed);
            }
        } else {
            replaceRuns(run, m_runs.empty() ? 0 : 1, merged);
        }
        changeEnd = changeBegin;
    }
}

void LibrarySongTexts::clear()
{
    m_runs.clear();
    m_count = 0;
}

qsizetype LibrarySongTexts::packedSize() const
{
    qsizetype size = qsizetype(m_runs.capacity() * sizeof(Run));
    for (const Run &run : m_runs)
        size += run.packed.capacity() + run.firstKey.capacity() * 2;
    return size;
}

bool LibrarySongTexts::forEachText(const std::function<bool(const QByteArray &text)> &take) const
{
    for (const Run &run : m_runs)
        for (const Change &song : unpack(run))
            if (!take(song.second))
                return false;
    return true;
}

std::optional<LibrarySongTexts> LibrarySongTexts::fromPropertyList(const QByteArray &plist)
{
    // The layout XmlPropertyList::write gives the library's root: its keys in order, one tab a
    // level, so that a line that starts with two tabs and "<key>" begins a song. Markup cannot
    // hide in the text between (the writer escapes every "<"), and a file laid out otherwise,
    // or holding what the writer never writes (comments, CDATA), is not taken apart here.
    const QByteArray start = XmlPropertyList::header()
        + "<dict>\n\t<key>Application Version</key>\n\t<string>1.0</string>\n\t<key>Library</key>\n";
    const char *at = plist.constData();
    const char *const end = at + plist.size();
    if (!startsWith(at, end, start.constData(), size_t(start.size())))
        return std::nullopt;
    at += start.size();
    LibrarySongTexts texts;
    if (startsWith(at, end, "\t<dict/>\n"))
        return texts;
    if (!startsWith(at, end, "\t<dict>\n"))
        return std::nullopt;
    at += 8;

    XmlPropertyListReader reader;
    QByteArray scratch;
    std::vector<Change> run;
    run.reserve(size_t(kRunLength));
    const auto flush = [&] {
        if (run.empty())
            return;
        texts.m_count += qsizetype(run.size());
        texts.m_runs.push_back(pack(run.begin(), run.end()));
        run.clear();
    };
    QString previous;
    bool first = true;
    while (!startsWith(at, end, "\t</dict>\n")) {
        if (!startsWith(at, end, "\t\t<key>"))
            return std::nullopt;
        // The song runs to the next line that begins another song or closes "Library".
        const char *songEnd = at;
        for (;;) {
            const char *line = static_cast<const char *>(std::memchr(songEnd, '\n', size_t(end - songEnd)));
            if (!line)
                return std::nullopt;
            songEnd = line + 1;
            if (startsWith(songEnd, end, "\t\t<key>") || startsWith(songEnd, end, "\t</dict>\n"))
                break;
        }
        scratch.clear();
        scratch.append("<dict>");
        scratch.append(at, songEnd - at);
        scratch.append("</dict>");
        const std::optional<Value> parsed = reader.read(scratch.constData(), scratch.size());
        const Dictionary *entry = parsed ? parsed->dictionaryPointer() : nullptr;
        if (!entry || entry->size() != 1)
            return std::nullopt;
        const auto song = entry->begin();
        const QString key = song.keyView().toString();
        // Out of order or twice: not a file of ours, and the reader's choice among twins is its own.
        if (!first && !keyLess(previous, key))
            return std::nullopt;
        QByteArray text = librarySongText(key, song.value());
        if (!text.isEmpty()) {
            run.emplace_back(key, std::move(text));
            if (qsizetype(run.size()) == kRunLength)
                flush();
        }
        previous = key;
        first = false;
        at = songEnd;
    }
    flush();
    return texts;
}

} // namespace tunelo
