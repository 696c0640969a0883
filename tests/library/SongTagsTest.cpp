// Writing tags changes only the tags: an MP3 keeps the kinds of tag it has and its ID3v2 version.

#include "SongTags.h"

#include "AudioFixtures.h"
#include "MediaMetadata.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tunelo;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The MPEG frames of an MP3 file without its leading ID3v2 tag.
QByteArray withoutID3v2(const QByteArray &mp3)
{
    if (!mp3.startsWith("ID3") || mp3.size() < 10)
        return mp3;
    const auto byte = [&](int i) { return quint32(quint8(mp3.at(i))); };
    const quint32 size = 10 + ((byte(6) << 21) | (byte(7) << 14) | (byte(8) << 7) | byte(9));
    return mp3.mid(qsizetype(size));
}

// An ID3v2 tag of the major version with a title frame (small enough to read the same in 2.3
// and 2.4) and some padding.
QByteArray id3v2Tag(int version, const QByteArray &title)
{
    const QByteArray body = '\0' + title;
    QByteArray frames = QByteArray("TIT2") + QByteArray(3, '\0') + char(body.size()) + QByteArray(2, '\0') + body;
    frames += QByteArray(64, '\0');
    return QByteArray("ID3") + char(version) + QByteArray(2, '\0') + QByteArray(3, '\0') + char(frames.size()) + frames;
}

QByteArray id3v1Tag(const QByteArray &title)
{
    QByteArray tag = QByteArray("TAG") + title.leftJustified(30, '\0', true);
    tag += QByteArray(128 - tag.size(), '\0');
    tag[127] = char(255); // no genre
    return tag;
}

bool hasID3v1(const QByteArray &file)
{
    return file.size() >= 128 && file.mid(file.size() - 128, 3) == "TAG";
}

} // namespace

TEST(SongTagsTest, AnMP3KeepsItsKindsOfTagAndItsID3v2Version)
{
    QString problem;
    const std::optional<QByteArray> mp3 = test::audioFixture(QStringLiteral("cbr.mp3"), &problem);
    ASSERT_TRUE(mp3) << problem.toStdString();
    const QByteArray frames = withoutID3v2(*mp3);
    ASSERT_FALSE(hasID3v1(frames));

    struct Case {
        const char *name;
        QByteArray file;
        int id3v2Version; // after the write; 0 for none
        bool id3v1;
    };
    const Case cases[] = {
        {"ID3v2.3 only", id3v2Tag(3, "Old") + frames, 3, false},
        {"ID3v2.4 only", id3v2Tag(4, "Old") + frames, 4, false},
        {"ID3v1 only", frames + id3v1Tag("Old"), 0, true},
        {"ID3v2.3 and ID3v1", id3v2Tag(3, "Old") + frames + id3v1Tag("Old"), 3, true},
        {"no tag at all", frames, 4, false},
    };
    QTemporaryDir folder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QStringLiteral("song.mp3"));
        ASSERT_TRUE(writeFile(path, c.file));
        SongTags tags;
        ASSERT_TRUE(tags.examineFile(path));
        tags.setTitle(QStringLiteral("New"));
        ASSERT_TRUE(tags.writeTags());

        const QByteArray written = readFile(path);
        EXPECT_EQ(written.startsWith("ID3") ? int(written.at(3)) : 0, c.id3v2Version);
        EXPECT_EQ(hasID3v1(written), c.id3v1);
        EXPECT_EQ(metadataForPath(path).title, QStringLiteral("New"));
    }
}
