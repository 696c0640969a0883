#include "SongTags.h"

#include "NativePaths.h"
#include "StringFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <taglib/aifffile.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <limits>

namespace tunelo {

namespace {

TagLib::String tagString(const QString &text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

QString qString(const TagLib::String &text)
{
    return QString::fromStdString(text.to8Bit(true));
}

const TagLib::String kTrackNumber("TRACKNUMBER");
const TagLib::String kDiscNumber("DISCNUMBER");
const TagLib::String kComposer("COMPOSER");

// "3" or "3/12", as the tag formats keep a number and its total; a text that is no number
// counts as absent.
int pairPart(const TagLib::PropertyMap &properties, const TagLib::String &key, int part)
{
    const auto found = properties.find(key);
    if (found == properties.end() || found->second.isEmpty())
        return 0;
    const QStringList parts = qString(found->second.front()).split(QLatin1Char('/'));
    if (part >= parts.size())
        return 0;
    bool ok = false;
    const int value = parts.at(part).trimmed().toInt(&ok);
    return ok && value > 0 ? value : 0;
}

// The version a file's ID3v2 tag is written in: the one it has (2.3 stays 2.3), else 2.4.
TagLib::ID3v2::Version id3v2Version(TagLib::ID3v2::Tag *existing)
{
    return existing && existing->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
}

QString pairText(int number, int total)
{
    if (number <= 0)
        return {};
    return total > 0 ? QStringLiteral("%1/%2").arg(number).arg(total) : QString::number(number);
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
    if (!isRegularFileAt(path))
        return false;
    const QString absolute = QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QFileInfo(path).absoluteFilePath();
    auto file = std::make_unique<File>();
    file->ref = TagLib::FileRef(nativePath(absolute).constData(), true);
    if (file->ref.isNull() || !file->ref.tag() || !file->ref.file()->isValid())
        return false;
    // The tag library takes any file with a matching name for its format; without a single
    // audio frame it is no song, and writing a tag into it would only change a stranger's file.
    if (!file->ref.audioProperties() || file->ref.audioProperties()->sampleRate() <= 0)
        return false;
    m_file = std::move(file);
    m_path = absolute;
    return true;
}

QString SongTags::path() const
{
    return m_file ? m_path : QString();
}

qint64 SongTags::fileSize() const
{
    return m_file ? fileSizeAt(m_path) : 0;
}

QString SongTags::bitRate() const
{
    const TagLib::AudioProperties *audio = m_file ? m_file->ref.audioProperties() : nullptr;
    return audio && audio->bitrate() > 0 ? QStringLiteral("%1 kbps").arg(audio->bitrate()) : QString();
}

QString SongTags::duration() const
{
    const TagLib::AudioProperties *audio = m_file ? m_file->ref.audioProperties() : nullptr;
    return audio && audio->lengthInSeconds() > 0 ? timeString(QString::number(audio->lengthInSeconds())) : QString();
}

QString SongTags::sampleRate() const
{
    const TagLib::AudioProperties *audio = m_file ? m_file->ref.audioProperties() : nullptr;
    return audio && audio->sampleRate() > 0 ? QStringLiteral("%1 Hz").arg(audio->sampleRate()) : QString();
}

QString SongTags::channels() const
{
    const TagLib::AudioProperties *audio = m_file ? m_file->ref.audioProperties() : nullptr;
    if (!audio || audio->channels() <= 0)
        return {};
    if (audio->channels() == 1)
        return QStringLiteral("Mono");
    if (audio->channels() == 2)
        return QStringLiteral("Stereo");
    return QString::number(audio->channels());
}

QString SongTags::mpegVersion() const
{
    const auto *mpeg = m_file ? dynamic_cast<const TagLib::MPEG::Properties *>(m_file->ref.audioProperties()) : nullptr;
    if (!mpeg)
        return {};
    switch (mpeg->version()) {
    case TagLib::MPEG::Header::Version1:
        return QStringLiteral("MPEG-1");
    case TagLib::MPEG::Header::Version2:
        return QStringLiteral("MPEG-2");
    case TagLib::MPEG::Header::Version2_5:
        return QStringLiteral("MPEG-2.5");
    }
    return {};
}

QString SongTags::mpegLayer() const
{
    const auto *mpeg = m_file ? dynamic_cast<const TagLib::MPEG::Properties *>(m_file->ref.audioProperties()) : nullptr;
    if (!mpeg)
        return {};
    switch (mpeg->layer()) {
    case 1:
        return QStringLiteral("Layer I");
    case 2:
        return QStringLiteral("Layer II");
    case 3:
        return QStringLiteral("Layer III");
    default:
        return {};
    }
}

QString SongTags::encoder() const
{
    if (!m_file)
        return {};
    const TagLib::PropertyMap properties = m_file->ref.file()->properties();
    for (const char *name : {"ENCODEDBY", "ENCODING"}) {
        const auto found = properties.find(name);
        if (found != properties.end() && !found->second.isEmpty())
            return qString(found->second.front());
    }
    return {};
}

QString SongTags::composer() const
{
    if (!m_file)
        return {};
    const TagLib::PropertyMap properties = m_file->ref.file()->properties();
    const auto found = properties.find(kComposer);
    return found != properties.end() && !found->second.isEmpty() ? qString(found->second.front()) : QString();
}

QString SongTags::comments() const
{
    return m_file ? qString(m_file->ref.tag()->comment()) : QString();
}

QStringList SongTags::genreNames() const
{
    if (!m_file)
        return {};
    const QString genre = qString(m_file->ref.tag()->genre());
    return genre.isEmpty() ? QStringList() : QStringList{genre};
}

int SongTags::year() const
{
    if (!m_file)
        return 0;
    const unsigned int year = m_file->ref.tag()->year();
    return year <= unsigned(std::numeric_limits<int>::max()) ? int(year) : 0;
}

int SongTags::trackNumber() const
{
    return m_file ? pairPart(m_file->ref.file()->properties(), kTrackNumber, 0) : 0;
}

int SongTags::totalTracks() const
{
    return m_file ? pairPart(m_file->ref.file()->properties(), kTrackNumber, 1) : 0;
}

int SongTags::discNumber() const
{
    return m_file ? pairPart(m_file->ref.file()->properties(), kDiscNumber, 0) : 0;
}

int SongTags::totalDiscs() const
{
    return m_file ? pairPart(m_file->ref.file()->properties(), kDiscNumber, 1) : 0;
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

void SongTags::setComposer(const QString &composer)
{
    setProperty(kComposer, composer);
}

void SongTags::setGenreNames(const QStringList &genres)
{
    if (m_file)
        m_file->ref.tag()->setGenre(tagString(genres.value(0)));
}

void SongTags::setYear(int year)
{
    // The tag keeps an unsigned year: a negative one would come out as a huge number.
    if (m_file)
        m_file->ref.tag()->setYear(year > 0 ? unsigned(year) : 0U);
}

void SongTags::setTrack(int number, int total)
{
    setProperty(kTrackNumber, pairText(number, total));
}

void SongTags::setDisc(int number, int total)
{
    setProperty(kDiscNumber, pairText(number, total));
}

void SongTags::setProperty(const TagLib::String &key, const QString &text)
{
    if (!m_file)
        return;
    TagLib::File *file = m_file->ref.file();
    TagLib::PropertyMap properties = file->properties();
    if (text.isEmpty())
        properties.erase(key);
    else
        properties.replace(key, TagLib::StringList(tagString(text)));
    file->setProperties(properties);
}

bool SongTags::writeTags()
{
    if (!m_file)
        return false;
    const bool written = saveTags();
    // The tag library buffers its writes until the file is closed; closing it here puts them on
    // disk before anyone reads, moves or copies the file.
    m_file.reset();
    return written;
}

bool SongTags::saveTags()
{
    TagLib::File *file = m_file->ref.file();
    // The tag library would write every kind of tag it knows (an ID3v1 tag appended to an MP3
    // that had only ID3v2) and ID3v2.4 whatever the file had; players that read only 2.3 would
    // lose the song's names. An MP3 keeps the kinds of tag it has, ID3v2 when it has none, in the
    // ID3v2 version it already has.
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        int kinds = TagLib::MPEG::File::NoTags;
        if (mpeg->hasID3v2Tag())
            kinds |= TagLib::MPEG::File::ID3v2;
        if (mpeg->hasID3v1Tag())
            kinds |= TagLib::MPEG::File::ID3v1;
        if (mpeg->hasAPETag())
            kinds |= TagLib::MPEG::File::APE;
        if (!(kinds & (TagLib::MPEG::File::ID3v2 | TagLib::MPEG::File::ID3v1)))
            kinds |= TagLib::MPEG::File::ID3v2;
        return mpeg->save(kinds, TagLib::File::StripNone, id3v2Version(mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr),
                          TagLib::File::DoNotDuplicate);
    }
    // The tag library edits a WAVE or AIFF file's names in its ID3v2 chunk, so that is what is
    // written (a WAVE file's INFO list as it was), in the version the file has.
    if (auto *wave = dynamic_cast<TagLib::RIFF::WAV::File *>(file))
        return wave->save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone,
                          id3v2Version(wave->hasID3v2Tag() ? wave->ID3v2Tag() : nullptr));
    if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(file))
        return aiff->save(id3v2Version(aiff->hasID3v2Tag() ? aiff->tag() : nullptr));
    return m_file->ref.save();
}

} // namespace tunelo
