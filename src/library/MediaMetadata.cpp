#include "MediaMetadata.h"

#include "NativePaths.h"

#include <QFile>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tunelo {

namespace {

// A read-only TagLib stream over a descriptor we opened and checked ourselves. Opening by name
// inside TagLib would leave a gap between our check that the path is a regular file and the
// open, in which the path could be swapped for a FIFO (an open that never returns) or a device.
class DescriptorStream final : public TagLib::IOStream {
public:
    DescriptorStream(int descriptor, QByteArray name) : m_descriptor(descriptor), m_name(std::move(name)) {}
    ~DescriptorStream() override { ::close(m_descriptor); }

    // TagLib picks the file type from the extension of this name.
    TagLib::FileName name() const override { return m_name.constData(); }

    TagLib::ByteVector readBlock(unsigned long length) override
    {
        // A corrupt header can ask for gigabytes; never allocate more than the file still holds.
        const long available = std::max(0L, fileLength() - m_position);
        const unsigned long wanted = std::min(length, static_cast<unsigned long>(available));
        TagLib::ByteVector block(static_cast<unsigned int>(wanted), '\0');
        unsigned long filled = 0;
        while (filled < wanted) {
            const ssize_t got = ::pread(m_descriptor, block.data() + filled, wanted - filled,
                                        static_cast<off_t>(m_position) + static_cast<off_t>(filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += static_cast<unsigned long>(got);
        }
        block.resize(static_cast<unsigned int>(filled));
        m_position += static_cast<long>(filled);
        return block;
    }

    void writeBlock(const TagLib::ByteVector &) override {}
    void insert(const TagLib::ByteVector &, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }

    void seek(long offset, Position from) override
    {
        long base = 0;
        if (from == Current)
            base = m_position;
        else if (from == End)
            base = fileLength();
        m_position = std::max(0L, base + offset);
    }

    long tell() const override { return m_position; }
    long length() override { return fileLength(); }
    void truncate(long) override {}

private:
    long fileLength() const
    {
        struct stat status {};
        if (::fstat(m_descriptor, &status) != 0)
            return 0;
        return static_cast<long>(status.st_size);
    }

    int m_descriptor;
    QByteArray m_name;
    long m_position = 0;
};

std::optional<QString> present(const TagLib::String &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return QString::fromStdString(text.to8Bit(true));
}

std::optional<qint64> present(unsigned int number)
{
    if (number == 0)
        return std::nullopt;
    return qint64(number);
}

void readTags(const TagLib::FileRef &file, MediaMetadata &metadata)
{
    const TagLib::Tag *tag = file.tag();
    if (!tag)
        return;
    // The property map keeps several artists apart where the format allows it; tag()->artist()
    // would join them into one text.
    const TagLib::PropertyMap properties = file.file()->properties();
    const auto artists = properties.find("ARTIST");
    if (artists != properties.end()) {
        for (const TagLib::String &artist : artists->second) {
            if (const auto author = present(artist))
                metadata.authors.append(*author);
        }
    }
    if (metadata.authors.isEmpty()) {
        if (const auto author = present(tag->artist()))
            metadata.authors.append(*author);
    }
    metadata.album = present(tag->album());
    metadata.title = present(tag->title());
    metadata.genre = present(tag->genre());
    metadata.recordingYear = present(tag->year());
    metadata.audioTrackNumber = present(tag->track());
}

} // namespace

MediaMetadata metadataForPath(const QString &path)
{
    MediaMetadata metadata;
    if (path.isEmpty())
        return metadata;
    const QByteArray name = nativePath(path);

    // Follows links, as opening the path would: a link to a folder is a folder.
    struct stat status {};
    if (::stat(name.constData(), &status) != 0)
        return metadata;
    if (S_ISDIR(status.st_mode)) {
        metadata.kind = FolderKind;
        return metadata;
    }
    // Devices are not even opened: opening some of them has effects of its own.
    if (!S_ISREG(status.st_mode))
        return metadata;

    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return metadata;
    DescriptorStream stream(descriptor, name);
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return metadata;

    const TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
    if (file.isNull() || !file.audioProperties())
        return metadata;
    // TagLib accepts some files of a known type that hold no sound at all (an empty ".mp3", a
    // tag without frames) and describes them with zeros: only a stream that has a sample rate
    // or a length is audio.
    const TagLib::AudioProperties &audio = *file.audioProperties();
    if (audio.sampleRate() <= 0 && audio.lengthInMilliseconds() <= 0)
        return metadata;
    metadata.hasMediaTypes = true;
    metadata.durationSeconds = audio.lengthInMilliseconds() / 1000.0;
    readTags(file, metadata);
    return metadata;
}

} // namespace tunelo
