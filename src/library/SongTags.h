#pragma once

#include <QString>

#include <memory>

namespace tunelo {

// The title, artist and album tags of one song file, read and written in place. Only what
// editing a song in the track table needs; the file keeps its format and its tag version.
class SongTags {
public:
    SongTags();
    ~SongTags();
    SongTags(const SongTags &) = delete;
    SongTags &operator=(const SongTags &) = delete;

    // Opens the file at the path; false when there is no audio file there that the tag library
    // can read. Only regular files are opened, so a FIFO or a device never blocks the caller.
    bool examineFile(const QString &path);

    void setTitle(const QString &title);
    void setArtist(const QString &artist);
    void setAlbum(const QString &album);

    // Writes the tags back into the examined file, changed or not; false when that failed or
    // when no file was examined.
    bool writeTags();

private:
    struct File;
    std::unique_ptr<File> m_file;
};

} // namespace tunelo
