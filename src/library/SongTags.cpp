#include "SongTags.h"

#include <QFile>
#include <QFileInfo>

#include <taglib/fileref.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>

namespace tunelo {

namespace {

TagLib::String tagString(const QString &text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

} // namespace

struct SongTags::File {
    TagLib::FileRef ref;
};

SongTags::SongTags() = default;
SongTags::~SongTags() = default;

bool SongTags::examineFile(const QString &path)
{
    m_file.reset();
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    auto file = std::make_unique<File>();
    file->ref = TagLib::FileRef(QFile::encodeName(info.absoluteFilePath()).constData(), false);
    if (file->ref.isNull() || !file->ref.tag())
        return false;
    m_file = std::move(file);
    return true;
}

void SongTags::setTitle(const QString &title)
{
    if (m_file)
        m_file->ref.tag()->setTitle(tagString(title));
}

void SongTags::setArtist(const QString &artist)
{
    if (m_file)
        m_file->ref.tag()->setArtist(tagString(artist));
}

void SongTags::setAlbum(const QString &album)
{
    if (m_file)
        m_file->ref.tag()->setAlbum(tagString(album));
}

bool SongTags::writeTags()
{
    if (!m_file)
        return false;
    // TagLib writes ID3v2.4 unless told otherwise, and players that read only 2.3 would lose the
    // song's names: an MP3 keeps the version its tag already has, and its other tags as they are.
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(m_file->ref.file())) {
        TagLib::ID3v2::Version version = TagLib::ID3v2::v4;
        if (TagLib::ID3v2::Tag *id3 = mpeg->ID3v2Tag(); id3 && id3->header()->majorVersion() == 3)
            version = TagLib::ID3v2::v3;
        return mpeg->save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, version);
    }
    return m_file->ref.save();
}

} // namespace tunelo
