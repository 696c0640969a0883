#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace TagLib {
class String;
}

namespace tunelo {

// The tags and audio details of one song file, read and written in place. Setters stage their
// values in memory; writeTags puts all of them into the file at once. The file keeps its format,
// the kinds of tag it has (ID3v2 when it has none) and its ID3v2 version.
class SongTags {
public:
    SongTags();
    ~SongTags();
    SongTags(const SongTags &) = delete;
    SongTags &operator=(const SongTags &) = delete;

    // Opens the file at the path; false when there is no audio file there that the tag library
    // can read. Only regular files are opened, so a FIFO or a device never blocks the caller.
    bool examineFile(const QString &path);

    // What the examined file holds; empty texts, 0 or an empty list when it does not say (or
    // when nothing was examined).
    QString path() const;
    qint64 fileSize() const; // bytes
    QString bitRate() const;    // "128 kbps"
    QString duration() const;   // clock-style, "3:25"
    QString sampleRate() const; // "44100 Hz"
    QString channels() const;   // "Mono", "Stereo" or the count
    QString mpegVersion() const; // "MPEG-1", "MPEG-2", "MPEG-2.5"; empty for other formats
    QString mpegLayer() const;   // "Layer I" to "Layer III"; empty for other formats
    QString encoder() const;
    QString composer() const;
    QString comments() const;
    QStringList genreNames() const;
    // 0 when absent.
    int year() const;
    int trackNumber() const;
    int totalTracks() const;
    int discNumber() const;
    int totalDiscs() const;

    void setTitle(const QString &title);
    void setArtist(const QString &artist);
    void setAlbum(const QString &album);
    void setComposer(const QString &composer);
    // Only the first name is kept: the tag formats hold one genre text.
    void setGenreNames(const QStringList &genres);
    // 0 or less removes the value.
    void setYear(int year);
    void setTrack(int number, int total);
    void setDisc(int number, int total);

    // Writes the tags back into the examined file, changed or not, and closes it (the object
    // then holds no file); false when that failed or when no file was examined.
    bool writeTags();

private:
    bool saveTags();
    // An empty text removes the value.
    void setProperty(const TagLib::String &key, const QString &text);

    struct File;
    std::unique_ptr<File> m_file;
    QString m_path;
};

} // namespace tunelo
