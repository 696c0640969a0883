#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tunelo {

// The save worker's own copy of the "Library" part of the file: the text of every song as
// librarySongText writes it, in the file's (the library dictionary's) key order. Texts lie
// packed in runs of a few dozen songs, so that a song costs its share of a compressed run and a
// change unpacks one run only. Used by one thread at a time; never touches a live record.
class LibrarySongTexts {
public:
    // A song's key and its new text; an empty text removes the song.
    using Change = std::pair<QString, QByteArray>;

    // Applies changes sorted by key, each key once.
    void apply(const std::vector<Change> &changes);
    void clear();
    bool isEmpty() const { return m_count == 0; }
    qsizetype count() const { return m_count; }
    // What the packed texts take in memory.
    qsizetype packedSize() const;

    // Hands every text to `take` in key order; answers false as soon as `take` does.
    bool forEachText(const std::function<bool(const QByteArray &text)> &take) const;

    // The texts of the songs of a library file's property list, each written again from what
    // the reader makes of it, so that they are what librarySongText gives for the records
    // loaded from the same list. Nothing when the list is not laid out the way this
    // application writes it (the songs are then found no other way: the caller writes them
    // from the records).
    static std::optional<LibrarySongTexts> fromPropertyList(const QByteArray &plist);

    // Whether `a` comes before `b` in a dictionary's key order.
    static bool keyLess(const QString &a, const QString &b);

private:
    struct Run {
        QString firstKey;
        qsizetype count = 0;
        QByteArray packed;
    };
    static Run pack(std::vector<Change>::const_iterator begin, std::vector<Change>::const_iterator end);
    static std::vector<Change> unpack(const Run &run);
    // Packs `songs` into runs of the usual length and puts them in place of m_runs[at, at + n).
    void replaceRuns(size_t at, size_t n, const std::vector<Change> &songs);

    std::vector<Run> m_runs;
    qsizetype m_count = 0;
};

} // namespace tunelo
