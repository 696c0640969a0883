/*
 * Checks how audio files are read and turned into library records, with small real files that
 * ffmpeg makes on first use. AudioFixtures keeps these for the whole run, and tests mostly copy
 * them with place() into a temporary source folder. The FileImporterTest fixture points the music
 * folder setting at a second temporary folder, collects log lines through a sink and hands out
 * importers that fill one shared library. A record is filed under an ID made from the path of the
 * file it names: the source when copying is off, the copy when it is on. Settings and log sink
 * belong to the process, so TearDown() has to undo them.
 */
#include "FileImporter.h"

#include "Hash.h"
#include "LibrarySettings.h"
#include "Log.h"
#include "MediaMetadata.h"
#include "NativePaths.h"
#include "RecordKeys.h"
#include "TrackPaths.h"
#include "UserDefaults.h"
#include "XmlPropertyList.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace tunelo;

namespace {

// Real, tiny audio files made by the ffmpeg tool once per test run.
class AudioFixtures {
public:
    // The static object is built on the first call and kept until the process ends, so ffmpeg runs
    // once for the tests that share it. A failure is kept as well: later callers see the same
    // error text and no second attempt is made.
    static const AudioFixtures &get()
    {
        static const AudioFixtures fixtures;
        return fixtures;
    }

    QString taggedM4A;   // A / B / C, Rock, 1999, track 3, 1 s
    QString taggedMP3;   // non-ASCII tags, Post-Rock, 1999, track 2, 2.7 s
    QString untaggedMP3; // no tags at all, 1 s
    QString firstM4A, secondM4A, thirdM4A; // A / B / First, Second, Third
    QString longTitleMP3; // A / B / 90 CJK characters (270 bytes of UTF-8)
    // Empty when the files were made. Tests assert this before they use a path, because a fixture
    // that failed has an empty path.
    QString error;

private:
    AudioFixtures()
    {
        // m_dir is declared last but is already constructed here, since members are initialised
        // before the constructor's body runs.
        if (!m_dir.isValid()) {
            error = QStringLiteral("no temporary folder");
            return;
        }
        // Builds ffmpeg's arguments as pairs of an option and a key=value text. They go to the
        // process as a list, so spaces and non-ASCII letters need no quoting.
        const auto tags = [](const QString &artist, const QString &album, const QString &title,
                             const QString &genre, const QString &year, const QString &track) {
            return QStringList{QStringLiteral("-metadata"), QStringLiteral("artist=") + artist,
                               QStringLiteral("-metadata"), QStringLiteral("album=") + album,
                               QStringLiteral("-metadata"), QStringLiteral("title=") + title,
                               QStringLiteral("-metadata"), QStringLiteral("genre=") + genre,
                               QStringLiteral("-metadata"), QStringLiteral("date=") + year,
                               QStringLiteral("-metadata"), QStringLiteral("track=") + track};
        };
        taggedM4A = make(QStringLiteral("tagged.m4a"), QStringLiteral("1"),
                         tags(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("Rock"),
                              QStringLiteral("1999"), QStringLiteral("3")));
        // The values are chosen to tell rules apart: 2.7 seconds shows truncation from rounding,
        // and "2/10" shows whether the track is separated from the count.
        taggedMP3 = make(QStringLiteral("tagged.mp3"), QStringLiteral("2.7"),
                         tags(QStringLiteral("Sigur Rós"), QStringLiteral("Ágætis byrjun"),
                              QStringLiteral("Svefn-g-englar"), QStringLiteral("Post-Rock"), QStringLiteral("1999"),
                              QStringLiteral("2/10")));
        // A metadata mapping of -1 tells ffmpeg to carry over no tags from its input.
        untaggedMP3 = make(QStringLiteral("untagged.mp3"), QStringLiteral("1"),
                           {QStringLiteral("-map_metadata"), QStringLiteral("-1")});
        // The title is also the file's name, so these three differ in name and title while artist
        // and album stay the same.
        const auto titled = [&](const QString &title) {
            return make(title + QStringLiteral(".m4a"), QStringLiteral("1"),
                        tags(QStringLiteral("A"), QStringLiteral("B"), title, QStringLiteral("Rock"),
                             QStringLiteral("2001"), QStringLiteral("1")));
        };
        firstM4A = titled(QStringLiteral("First"));
        secondM4A = titled(QStringLiteral("Second"));
        thirdM4A = titled(QStringLiteral("Third"));
        longTitleMP3 = make(QStringLiteral("long.mp3"), QStringLiteral("1"),
                            tags(QStringLiteral("A"), QStringLiteral("B"), QString(90, QChar(0x4E2D)),
                                 QStringLiteral("Rock"), QStringLiteral("2001"), QStringLiteral("1")));
    }

    // Lets ffmpeg produce a sine tone of the given length; the extension in the name decides the
    // file format. On failure it returns an empty path and appends to the error text, so that
    // several failures are reported together.
    QString make(const QString &name, const QString &seconds, const QStringList &options)
    {
        const QString path = m_dir.filePath(name);
        QProcess ffmpeg;
        // -y overwrites without asking; a question on the terminal would leave the process waiting
        // until the time limit.
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                              QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=") + seconds};
        arguments << options << path;
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        // waitForFinished() is false both when the program could not be started and when it took
        // longer than a minute. The exit status is looked at separately because a crashed process
        // has no meaningful exit code.
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
            error += QStringLiteral("ffmpeg failed for %1: %2 ").arg(name, QString::fromUtf8(ffmpeg.readAllStandardError()));
            return {};
        }
        return path;
    }

    QTemporaryDir m_dir;
};

// Turns a record into property list text for failure messages, and accepts a null record, which is
// often the very thing that failed.
QString describe(const DictionaryPtr &record)
{
    return record ? QString::fromUtf8(XmlPropertyList::write(Value(record))) : QStringLiteral("(none)");
}

// What a file URL looks like, spelled out rather than asked of QUrl: the characters the
// fixtures' paths use that a URL must escape.
QString fileURL(const QString &path)
{
    // Works on the UTF-8 bytes and not on characters, because a URL escapes bytes: a space becomes
    // %20, and ó becomes %C3%B3.
    QString encoded;
    for (const char byte : path.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        // QString::arg() has no escape for a percent sign, so in "%%1" the first one stays as text
        // and %1 is replaced by two hex digits. For a space, 0x20, the result is %20.
        if (c >= 0x80 || c == ' ' || c == '#' || c == '%' || c == '?')
            encoded += QStringLiteral("%%1").arg(uint(c), 2, 16, QLatin1Char('0')).toUpper();
        else
            encoded += QLatin1Char(char(c));
    }
    return QStringLiteral("file://") + encoded;
}

// A file that cannot be opened gives the same empty array as an empty file, so a comparison of
// contents alone does not show that a file exists.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders first and replaces what the file held. The answer is false if the file
// cannot be opened or takes fewer bytes than given.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives each test its own folders, library and log. Copying is off unless a test turns it on.
class FileImporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const AudioFixtures &fixtures = AudioFixtures::get();
        // A fatal failure in SetUp() makes Google Test skip the test body, so no test runs with
        // missing fixtures.
        ASSERT_TRUE(fixtures.error.isEmpty()) << fixtures.error.toStdString();
        ASSERT_TRUE(work.isValid());
        // A folder name a URL has to escape.
        source = work.filePath(QStringLiteral("tunes #1 & 100%"));
        music = work.filePath(QStringLiteral("Music Folder"));
        QDir().mkpath(source);
        UserDefaults::standard().setString(settings::MusicFolder, music);
        setCopy(false);
        // The sink captures this fixture, so it must not outlive it.
        setLogSink([this](const QString &line) { logged.append(line); });
    }

    void TearDown() override
    {
        // Comes before the fixture's members go away: a line logged later would otherwise be
        // appended to a list that no longer exists.
        setLogSink(nullptr);
        UserDefaults::standard().removeObjectForKey(settings::MusicFolder);
        UserDefaults::standard().removeObjectForKey(settings::CopyImportedFilesToLibrary);
    }

    static void setCopy(bool copy) { UserDefaults::standard().setBool(settings::CopyImportedFilesToLibrary, copy); }

    // A copy of a fixture under the source folder.
    QString place(const QString &fixture, const QString &relative) const
    {
        const QString path = source + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        // QFile::copy() refuses to overwrite, so an earlier file of that name has to go first.
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(fixture, path)) << relative.toStdString();
        return path;
    }

    // Importers made here work on the same library, so a second one stands for a later import into
    // a library that already has songs. The optional list receives the announced paths and must
    // live as long as the importer; without it the announcements are dropped.
    FileImporter importer(QStringList *announced = nullptr)
    {
        return FileImporter(library, [announced](const QString &path) {
            if (announced)
                announced->append(path);
        });
    }

    QTemporaryDir work;
    QString source;
    QString music;
    Dictionary library;
    QStringList logged;
};

} // namespace

TEST(MediaMetadataTest, ReadsTagsAndLengthOfAudioFiles)
{
    const AudioFixtures &fixtures = AudioFixtures::get();
    ASSERT_TRUE(fixtures.error.isEmpty()) << fixtures.error.toStdString();

    const MediaMetadata m4a = metadataForPath(fixtures.taggedM4A);
    EXPECT_TRUE(m4a.hasMediaTypes);
    EXPECT_TRUE(m4a.kind.isEmpty());
    EXPECT_EQ(m4a.authors, QStringList{QStringLiteral("A")});
    EXPECT_EQ(m4a.album, QStringLiteral("B"));
    EXPECT_EQ(m4a.title, QStringLiteral("C"));
    EXPECT_EQ(m4a.genre, QStringLiteral("Rock"));
    EXPECT_EQ(m4a.recordingYear, 1999);
    EXPECT_EQ(m4a.audioTrackNumber, 3);
    // The value is optional, so it is asserted before it is dereferenced on the next line.
    ASSERT_TRUE(m4a.durationSeconds);
    // Audio is encoded in whole frames, so the length of the file may differ slightly from the
    // second that was asked for.
    EXPECT_NEAR(*m4a.durationSeconds, 1.0, 0.1);

    const MediaMetadata mp3 = metadataForPath(fixtures.taggedMP3);
    EXPECT_TRUE(mp3.hasMediaTypes);
    EXPECT_EQ(mp3.authors, QStringList{QStringLiteral("Sigur Rós")});
    EXPECT_EQ(mp3.album, QStringLiteral("Ágætis byrjun"));
    EXPECT_EQ(mp3.title, QStringLiteral("Svefn-g-englar"));
    EXPECT_EQ(mp3.genre, QStringLiteral("Post-Rock"));
    EXPECT_EQ(mp3.recordingYear, 1999);
    EXPECT_EQ(mp3.audioTrackNumber, 2); // "2/10": the track, not the count
    ASSERT_TRUE(mp3.durationSeconds);
    // The fraction is kept here; the record truncates it.
    EXPECT_GT(*mp3.durationSeconds, 2.6);
    EXPECT_LT(*mp3.durationSeconds, 2.9);

    // Missing tags must stay absent instead of turning into empty texts or zeros. The length is
    // still known, because it comes from the audio and not from a tag.
    const MediaMetadata untagged = metadataForPath(fixtures.untaggedMP3);
    EXPECT_TRUE(untagged.hasMediaTypes);
    EXPECT_TRUE(untagged.authors.isEmpty());
    EXPECT_FALSE(untagged.album);
    EXPECT_FALSE(untagged.title);
    EXPECT_FALSE(untagged.genre);
    EXPECT_FALSE(untagged.recordingYear);
    EXPECT_FALSE(untagged.audioTrackNumber);
    EXPECT_TRUE(untagged.durationSeconds);
}

TEST(MediaMetadataTest, PathsThatAreNotAudioFilesGiveNoMediaTypes)
{
    const AudioFixtures &fixtures = AudioFixtures::get();
    ASSERT_TRUE(fixtures.error.isEmpty()) << fixtures.error.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto at = [&](const char *name) { return dir.filePath(QString::fromUtf8(name)); };

    // A folder whose name looks like a song's, so the answer has to come from what the path is and
    // not from its extension.
    QDir().mkpath(at("folder.mp3"));
    ASSERT_TRUE(QFile::link(at("folder.mp3"), at("link to folder")));
    // The target does not exist, so the link is there but leads nowhere.
    ASSERT_TRUE(QFile::link(at("nowhere"), at("broken.mp3")));
    ASSERT_TRUE(writeFile(at("empty.mp3"), {}));
    ASSERT_TRUE(writeFile(at("notes.txt"), "not a song\n"));
    ASSERT_TRUE(writeFile(at("text.m4a"), QByteArray("not a song, whatever the name says\n").repeated(40)));
    // An audio file cut short inside its header.
    ASSERT_TRUE(writeFile(at("cut.m4a"), contents(fixtures.taggedM4A).left(64)));
    // The ID3 tag of an MP3 file without a single audio frame after it.
    const QByteArray mp3 = contents(fixtures.taggedMP3);
    ASSERT_TRUE(mp3.startsWith("ID3"));
    // An ID3v2 header is ten bytes long and stores the tag's size in bytes 6 to 9, seven bits in
    // each. The bytes 00 00 02 01 mean 2 * 128 + 1 = 257, and with the header itself 267 bytes are
    // kept.
    const auto syncsafe = [&](int offset) { return qsizetype(quint8(mp3[offset]) & 0x7F); };
    const qsizetype tagSize = 10 + (syncsafe(6) << 21 | syncsafe(7) << 14 | syncsafe(8) << 7 | syncsafe(9));
    ASSERT_TRUE(writeFile(at("tag only.mp3"), mp3.left(tagSize)));
    // Opening a FIFO for reading would wait for a writer forever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo.mp3")).constData(), 0600), 0);

    struct Case {
        QString path;
        QString kind;
    };
    // An empty kind means that none was recognised; the folder and the link to it are the two
    // cases that have one. The devices belong here because they open like files without being
    // songs, and reading /dev/zero to its end would not finish.
    const Case cases[] = {
        {at("missing.mp3"), {}},
        {QString(), {}},
        {at("folder.mp3"), FolderKind},
        {at("link to folder"), FolderKind},
        {at("broken.mp3"), {}},
        {at("empty.mp3"), {}},
        {at("notes.txt"), {}},
        {at("text.m4a"), {}},
        {at("cut.m4a"), {}},
        {at("tag only.mp3"), {}},
        {at("fifo.mp3"), {}},
        {QStringLiteral("/dev/null"), {}},
        {QStringLiteral("/dev/zero"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The call has to return for the FIFO and the devices too, so a reader that opens whatever
        // it is given would hang here and not merely fail.
        const MediaMetadata metadata = metadataForPath(c.path);
        EXPECT_EQ(metadata.kind, c.kind);
        EXPECT_FALSE(metadata.hasMediaTypes);
        EXPECT_FALSE(metadata.title);
        EXPECT_FALSE(metadata.durationSeconds);
    }
}

TEST_F(FileImporterTest, WithoutCopyingEachFileKeepsItsPlaceAndDescribesItsTags)
{
    struct Case {
        QString fixture;
        QString name;
        DictionaryPtr tags; // the expected record without "Location" and "ID"
    };
    const AudioFixtures &f = AudioFixtures::get();
    const Case cases[] = {
        {f.taggedM4A, QStringLiteral("tagged.m4a"),
         Record::create({{key::Artist, "A"}, {key::Album, "B"}, {key::Name, "C"}, {key::Genre, "Rock"},
                         {key::Year, 1999}, {key::Position, 3}, {key::Duration, 1}})},
        // 2.7 seconds are 2, not 3: truncated.
        {f.taggedMP3, QStringLiteral("Ünïcode ?.mp3"),
         Record::create({{key::Artist, "Sigur Rós"}, {key::Album, "Ágætis byrjun"}, {key::Name, "Svefn-g-englar"},
                         {key::Genre, "Post-Rock"}, {key::Year, 1999}, {key::Position, 2}, {key::Duration, 2}})},
        {f.untaggedMP3, QStringLiteral("untagged.mp3"), Record::create({{key::Duration, 1}})},
    };
    // The library is shared by the rounds and grows with them, while the importer is new in each.
    // That is why addedIDs() holds one ID per round and the library three songs at the end.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = place(c.fixture, c.name);
        QStringList announced;
        FileImporter import = importer(&announced);
        import.addFiles({path});

        const QString id = trackIDForString(path);
        // A deep copy keeps the record in the table free of the path and ID that are filled in
        // here.
        RecordPtr expected = c.tags->deepCopy();
        expected->set(key::Location, fileURL(path));
        expected->set(key::ID, id);
        const RecordPtr stored = library.dictionary(id);
        EXPECT_TRUE(contentEquals(stored, expected)) << describe(stored).toStdString();
        EXPECT_EQ(announced, QStringList{path});
        EXPECT_EQ(import.addedIDs(), QStringList{id});
        ASSERT_EQ(import.addedRecords().size(), 1u);
        // This compares pointers, where the check above compared content: the importer reports the
        // very record it filed, so a change made through one is seen through the other.
        EXPECT_EQ(import.addedRecords().front(), stored);
        EXPECT_TRUE(QDir(music).isEmpty()) << "nothing is copied";
    }
    EXPECT_EQ(library.size(), 3);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('\n')).toStdString();
}

TEST_F(FileImporterTest, CopyingPutsTheFileUnderArtistAlbumAndTitleAndImportingAgainReplacesTheRecord)
{
    setCopy(true);
    const QString path = place(AudioFixtures::get().taggedM4A, QStringLiteral("x.m4a"));
    // The path is made of the artist, the album and the title from the tags, and the extension
    // from the source; the source's own name, x, does not appear in it.
    const QString destination = music + QStringLiteral("/A/B/C.m4a");
    const QString id = trackIDForString(destination);
    // A record that has nothing to do with the import. It has to come through both imports
    // untouched, which the last two expectations check.
    auto mine = Record::create({{key::ID, "0123456789abcdef"}, {key::Name, "Mine"}});
    library.set(mine->string(key::ID), Value(mine));

    importer().addFiles({path});
    const RecordPtr first = library.dictionary(id);
    ASSERT_TRUE(first) << describe(library.dictionary(trackIDForString(path))).toStdString();
    EXPECT_EQ(first->string(key::Location), fileURL(destination));
    EXPECT_EQ(first->string(key::ID), id);
    EXPECT_EQ(first->string(key::Name), QStringLiteral("C"));
    EXPECT_EQ(contents(destination), contents(path));
    EXPECT_TRUE(QFileInfo::exists(path)) << "the original stays";

    // Importing the same file again finds its copy, and the record is made anew: keys the
    // listener added since do not survive.
    first->set(key::Favorite, true);
    // Noted so that the second import can be shown to leave the copy alone: writing the file again
    // would normally change its time.
    const QDateTime copied = QFileInfo(destination).lastModified();
    importer().addFiles({path});
    const RecordPtr second = library.dictionary(id);
    ASSERT_TRUE(second);
    // The second import files a new record under the same ID, so a pointer kept from before refers
    // to a record the library no longer holds.
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->contains(key::Favorite));
    EXPECT_EQ(second->string(key::Location), fileURL(destination));
    EXPECT_EQ(QFileInfo(destination).lastModified(), copied) << "the copy there is left alone";
    EXPECT_FALSE(QFileInfo::exists(music + QStringLiteral("/A/B/C 2.m4a")));
    // One record for the song and one for "Mine": the second import did not add a song.
    EXPECT_EQ(library.size(), 2);
    EXPECT_EQ(library.dictionary(mine->string(key::ID)), mine);
}

TEST_F(FileImporterTest, DifferentFilesForOneDestinationEachGetAFileAndARecordOfTheirOwn)
{
    setCopy(true);
    // Three untagged "01.mp3" of three discs: one tone, the same tone one byte longer, and the
    // same length as the first with one byte changed (only the digest tells those two apart).
    const QByteArray tone = contents(AudioFixtures::get().untaggedMP3);
    // QByteArray shares its data until one side is changed, so the edit below leaves tone as it
    // was.
    QByteArray changed = tone;
    // Flips the lowest bit of the last byte, which keeps the length and changes the content.
    changed[changed.size() - 1] = char(changed.at(changed.size() - 1) ^ 0x01);
    const QString discs[] = {source + QStringLiteral("/cd1/01.mp3"), source + QStringLiteral("/cd2/01.mp3"),
                             source + QStringLiteral("/cd3/01.mp3")};
    ASSERT_TRUE(writeFile(discs[0], tone));
    ASSERT_TRUE(writeFile(discs[1], tone + QByteArray(1, '\0')));
    ASSERT_TRUE(writeFile(discs[2], changed));
    const QString folder = music + QStringLiteral("/Unknown Artist/Unknown Album/");
    // The first file takes the plain name. The second finds 01.mp3 taken by a file of another size
    // and gets "01 2.mp3"; the third finds one of equal size but other content, then the second's
    // copy, and gets "01 3.mp3".
    const QString copies[] = {folder + QStringLiteral("01.mp3"), folder + QStringLiteral("01 2.mp3"),
                              folder + QStringLiteral("01 3.mp3")};

    importer().addFiles({discs[0], discs[1], discs[2]});
    // Asserted because a shared destination would show here first, as fewer records than files.
    ASSERT_EQ(library.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const RecordPtr song = library.dictionary(trackIDForString(copies[i]));
        ASSERT_TRUE(song) << describe(song).toStdString();
        EXPECT_EQ(song->string(key::Location), fileURL(copies[i]));
        EXPECT_EQ(contents(copies[i]), contents(discs[i])) << "each song's own bytes in its own file";
    }

    // Importing them again, in another order, finds each one's own copy: no fourth file.
    FileImporter again = importer();
    // The IDs are expected in the order in which the paths are given. Starting with the third disc
    // shows that its copy is found by content: going by order it would have been matched with
    // 01.mp3.
    again.addFiles({discs[2], discs[0], discs[1]});
    EXPECT_EQ(again.addedIDs(), (QStringList{trackIDForString(copies[2]), trackIDForString(copies[0]),
                                             trackIDForString(copies[1])}));
    EXPECT_EQ(library.size(), 3);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("01 4.mp3")));

    // A file the listener changed at a destination is not overwritten either.
    ASSERT_TRUE(writeFile(copies[0], "kept"));
    // The first disc now matches none of the three files there, since 01.mp3 holds "kept" and the
    // others hold the other discs. The next free number is 4.
    importer().addFiles({discs[0]});
    EXPECT_EQ(contents(copies[0]), QByteArray("kept"));
    EXPECT_EQ(contents(folder + QStringLiteral("01 4.mp3")), tone);
    EXPECT_TRUE(library.contains(trackIDForString(folder + QStringLiteral("01 4.mp3"))));
}

TEST_F(FileImporterTest, CopiedNamesKeepUnicodeAndUntitledSongsDoNotShareAFile)
{
    setCopy(true);
    const AudioFixtures &f = AudioFixtures::get();
    // Names the source after nothing in its tags, so the path of the copy can only come from the
    // tags.
    const QString tagged = place(f.taggedMP3, QStringLiteral("tagged.mp3"));
    const QString one = place(f.untaggedMP3, QStringLiteral("one.mp3"));
    // Holds the same bytes as one.mp3 under another name. The two still become two songs, because
    // a file without a title does not share its copy with one of a different name.
    const QString two = place(f.untaggedMP3, QStringLiteral("two.mp3"));
    FileImporter import = importer();
    import.addFiles({tagged, one, two});

    const QString destination = music + QStringLiteral("/Sigur Rós/Ágætis byrjun/Svefn-g-englar.mp3");
    const RecordPtr song = library.dictionary(trackIDForString(destination));
    ASSERT_TRUE(song);
    // Looks at the file on disk as well, since the record alone would not prove that the copy was
    // made.
    EXPECT_TRUE(QFileInfo(destination).isFile());
    EXPECT_EQ(song->string(key::Location),
              QStringLiteral("file://%1/Sigur%20R%C3%B3s/%C3%81g%C3%A6tis%20byrjun/Svefn-g-englar.mp3")
                  .arg(fileURL(music).mid(7)));

    // Two different files without tags: two copies, two songs.
    ASSERT_EQ(import.addedIDs().size(), 3);
    EXPECT_EQ(library.size(), 3);
    const auto records = import.addedRecords();
    // Records come in the order of the paths given, so index 0 is the tagged song and 1 and 2 are
    // the untagged ones. toLocalFile() undoes the percent escapes.
    const QString firstCopy = QUrl(records[1]->string(key::Location)).toLocalFile();
    const QString secondCopy = QUrl(records[2]->string(key::Location)).toLocalFile();
    EXPECT_NE(firstCopy, secondCopy);
    EXPECT_TRUE(firstCopy.startsWith(music + QStringLiteral("/Unknown Artist/Unknown Album/"))) << firstCopy.toStdString();
    EXPECT_TRUE(QFileInfo(firstCopy).isFile());
    EXPECT_TRUE(QFileInfo(secondCopy).isFile());
    EXPECT_TRUE(firstCopy.endsWith(QStringLiteral(".mp3")));
    EXPECT_EQ(records[1]->string(key::ID), trackIDForString(firstCopy));
    // The name of the copy has to come from somewhere when there is no title, but the record does
    // not pass it off as one.
    EXPECT_FALSE(records[1]->contains(key::Name));

    // And the same untitled file again finds its earlier copy.
    FileImporter again = importer();
    again.addFiles({one});
    EXPECT_EQ(again.addedIDs(), QStringList{records[1]->string(key::ID)});
    EXPECT_EQ(library.size(), 3);
}

TEST_F(FileImporterTest, ATitleLongerThanAFileNameIsCopiedUnderAShortenedName)
{
    setCopy(true);
    const QString path = place(AudioFixtures::get().longTitleMP3, QStringLiteral("long.mp3"));
    importer().addFiles({path});

    ASSERT_EQ(library.size(), 1);
    // The shortened name is not spelled out in this test, so the record is fetched by the
    // library's one key and the path is taken from its Location.
    const RecordPtr song = library.dictionary(library.keys().first());
    EXPECT_EQ(song->string(key::Name), QString(90, QChar(0x4E2D))) << "the record keeps the whole title";
    const QString copy = QUrl(song->string(key::Location)).toLocalFile();
    EXPECT_TRUE(copy.startsWith(music + QStringLiteral("/A/B/"))) << copy.toStdString();
    EXPECT_TRUE(QFileInfo(copy).isFile()) << "the song is copied, not recorded at a name no file system takes";
    EXPECT_EQ(contents(copy), contents(path));
    // Linux file systems commonly limit a name to 255 bytes, not characters. The title alone has
    // 90 * 3 = 270, before the extension is added.
    EXPECT_LE(QFileInfo(copy).fileName().toUtf8().size(), 255);
    // The shortening has to take its bytes from the title and leave the extension whole.
    EXPECT_TRUE(copy.endsWith(QStringLiteral(".mp3")));
    EXPECT_EQ(song->string(key::ID), trackIDForString(copy));
}

TEST_F(FileImporterTest, ACopyThatCannotBeMadeLeavesTheSongWhereItIs)
{
    setCopy(true);
    // A music folder below a plain file: no folder can be made there.
    ASSERT_TRUE(writeFile(work.filePath(QStringLiteral("plain")), "x"));
    // A folder below a plain file cannot be made by anyone, root included. A folder closed by
    // permissions would not stop a test run as root.
    const QString blocked = work.filePath(QStringLiteral("plain/Music"));
    // Replaces the folder that SetUp() chose; TearDown() removes the setting, so nothing needs to
    // be put back here.
    UserDefaults::standard().setString(settings::MusicFolder, blocked);
    const QString path = place(AudioFixtures::get().taggedM4A, QStringLiteral("x.m4a"));

    importer().addFiles({path});
    // Not a record of a copy that is not there, which would only turn up as a broken link.
    EXPECT_FALSE(library.contains(trackIDForString(blocked + QStringLiteral("/A/B/C.m4a"))));
    // The song falls back to the form it would have without copying: filed under the ID of its
    // source path, with that path as its Location.
    const RecordPtr song = library.dictionary(trackIDForString(path));
    ASSERT_TRUE(song);
    EXPECT_EQ(song->string(key::Location), fileURL(path));
    EXPECT_EQ(library.size(), 1);
    EXPECT_FALSE(logged.isEmpty()) << "the failed copy is logged";
}

TEST_F(FileImporterTest, FoldersAreImportedLevelByLevelInNameOrderWithoutFollowingLoops)
{
    const AudioFixtures &f = AudioFixtures::get();
    const QString root = source + QStringLiteral("/root");
    // One song on each of three levels, in three kinds, so that the order of the announcements
    // shows how the tree is walked.
    const QString top = place(f.taggedMP3, QStringLiteral("root/01 first.mp3"));
    const QString middle = place(f.taggedM4A, QStringLiteral("root/sub/02.m4a"));
    const QString deep = place(f.untaggedMP3, QStringLiteral("root/sub/deeper/03.mp3"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/empty.mp3"), {}));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/notes.txt"), "not a song\n"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/sub/deeper/.hidden"), "x"));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/nowhere"), root + QStringLiteral("/broken")));
    // A link from inside the tree back to its top.
    ASSERT_EQ(::symlink("..", QFile::encodeName(root + QStringLiteral("/sub/loop")).constData()), 0);

    QStringList announced;
    FileImporter import = importer(&announced);
    import.addFiles({root});

    // The announcements hold the three songs alone; skipped entries are seen in the log and not
    // here.
    EXPECT_EQ(announced, (QStringList{top, middle, deep}));
    EXPECT_EQ(import.addedIDs(), (QStringList{trackIDForString(top), trackIDForString(middle), trackIDForString(deep)}));
    EXPECT_EQ(library.size(), 3);
    // Within the root the skipped names come in order: broken, empty.mp3, notes.txt. The hidden
    // file is listed like the others. The link sub/loop points to "..", which is the root itself,
    // so following it would start the same walk again without end.
    EXPECT_EQ(logged, (QStringList{
                          QStringLiteral("No media types, skipping ") + root + QStringLiteral("/broken"),
                          QStringLiteral("No media types, skipping ") + root + QStringLiteral("/empty.mp3"),
                          QStringLiteral("No media types, skipping ") + root + QStringLiteral("/notes.txt"),
                          QStringLiteral("No media types, skipping ") + root + QStringLiteral("/sub/deeper/.hidden"),
                          QStringLiteral("Folder lies inside itself, skipping ") + root + QStringLiteral("/sub/loop"),
                      }));

    // A folder given with a trailing slash names its entries the same way.
    FileImporter again = importer();
    // Simply joining the names would put a double slash into the paths. That would give other IDs
    // and a second record for each song, so the library has to stay at three.
    again.addFiles({root + QLatin1Char('/')});
    EXPECT_EQ(again.addedIDs(), import.addedIDs());
    EXPECT_EQ(library.size(), 3);
}

// Old collections name files in Latin-1, which is no UTF-8: each one is imported under the very
// bytes its folder holds, and two such names stay two songs.
TEST_F(FileImporterTest, FilesWhoseNamesAreNoUTF8AreImportedUnderTheirOwnBytes)
{
    const AudioFixtures &f = AudioFixtures::get();
    const QString folder = source + QStringLiteral("/old");
    ASSERT_TRUE(QDir().mkpath(folder));
    // From here on paths are handled as bytes, the form the file system uses.
    const QByteArray folderBytes = QFile::encodeName(folder);
    // Uses the system call because a QString path is encoded as UTF-8 on its way to the file
    // system, and a lone byte 0xE9 cannot come out of that.
    const auto placeAs = [&](const QString &fixture, const QByteArray &name) {
        const QByteArray content = contents(fixture);
        const QByteArray path = folderBytes + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
        return path;
    };
    // 0xE9 and 0xE8 are é and è in Latin-1. Neither is valid UTF-8 in front of a dot, and a reader
    // that put one replacement character in place of both would make the two names equal.
    const QByteArray tagged = placeAs(f.taggedMP3, "caf\xE9.mp3");
    const QByteArray untagged = placeAs(f.untaggedMP3, "caf\xE8.mp3");
    const QString plain = place(f.taggedM4A, QStringLiteral("old/plain.m4a"));
    // The expected ID is worked out here from the raw bytes: the first 16 hex digits of their MD5
    // digest. trackIDForString() is not asked, since the point is which bytes go into it.
    const auto idOf = [](const QByteArray &path) {
        return QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Md5).toHex().left(16));
    };
    // Escapes the bytes as they are, so 0xE9 becomes %E9 and not the %C3%A9 of its UTF-8 form. The
    // slash is exempt because it separates the folders.
    const auto urlOf = [](const QByteArray &path) -> QString { return QStringLiteral("file://") + QString::fromLatin1(path.toPercentEncoding("/")); };

    FileImporter import = importer();
    import.addFiles({folder});
    EXPECT_EQ(library.size(), 3) << logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('\n')).toStdString();
    for (const QByteArray &path : {tagged, untagged}) {
        SCOPED_TRACE(path.toHex().toStdString());
        const RecordPtr song = library.dictionary(idOf(path));
        ASSERT_TRUE(song);
        EXPECT_EQ(song->string(key::Location), urlOf(path));
        EXPECT_TRUE(song->string(key::Location).endsWith(path.endsWith("\xE9.mp3") ? QStringLiteral("/caf%E9.mp3")
                                                                                    : QStringLiteral("/caf%E8.mp3")));
        // The Location names the file again, for playing, showing and removing it.
        EXPECT_EQ(nativePath(localFileOfLocation(song->string(key::Location))).toHex(), path.toHex());
    }
    EXPECT_EQ(library.dictionary(idOf(tagged))->string(key::Name), QStringLiteral("Svefn-g-englar"));
    EXPECT_TRUE(library.contains(trackIDForString(plain)));

    // A copy in the music folder gets a name every program reads: an untitled song takes its
    // file's name read as Latin-1.
    setCopy(true);
    // Emptied so that the records made without copying cannot answer for those made with it.
    library.clear();
    FileImporter copying = importer();
    copying.addFiles({folder});
    // The byte 0xE8 read as Latin-1 is è, and in the copy's name it is written as UTF-8.
    const QString untitledCopy = music + QStringLiteral("/Unknown Artist/Unknown Album/cafè.mp3");
    ASSERT_TRUE(QFileInfo(untitledCopy).isFile()) << logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(contents(untitledCopy), contents(f.untaggedMP3));
    const QString taggedCopy = music + QStringLiteral("/Sigur Rós/Ágætis byrjun/Svefn-g-englar.mp3");
    EXPECT_EQ(contents(taggedCopy), contents(f.taggedMP3));
    EXPECT_TRUE(library.contains(trackIDForString(untitledCopy)));
    EXPECT_EQ(library.dictionary(trackIDForString(untitledCopy))->string(key::Location), fileURL(untitledCopy));
    // Qt's recursive removal of the temporary folder cannot see these names.
    ::unlink(tagged.constData());
    ::unlink(untagged.constData());
}

// A folder that cannot be listed is no silent gap in the import.
TEST_F(FileImporterTest, AFolderThatCannotBeReadIsLogged)
{
    // Permissions do not hold root back, so the folder would be read and nothing logged.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root lists any folder";
    const QString song = place(AudioFixtures::get().taggedM4A, QStringLiteral("open/song.m4a"));
    const QString closed = source + QStringLiteral("/closed");
    // The song has to be put there before the folder is closed; afterwards nothing could be placed
    // in it.
    place(AudioFixtures::get().taggedM4A, QStringLiteral("closed/hidden.m4a"));
    // Without the right to read, the folder's names cannot be listed.
    ASSERT_TRUE(QFile::setPermissions(closed, QFileDevice::WriteOwner));
    FileImporter import = importer();
    import.addFiles({closed, source + QStringLiteral("/open")});
    // Opened again ahead of the expectations, so the temporary folder can be removed whatever
    // their outcome.
    QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(logged, QStringList{QStringLiteral("Could not read the folder %1: Permission denied").arg(closed)});
    // The closed folder was given first, so this also shows that the import goes on to the next
    // path after the failure.
    EXPECT_EQ(import.addedIDs(), QStringList{trackIDForString(song)});
}

TEST_F(FileImporterTest, CopySettingIsReadOncePerLevel)
{
    const AudioFixtures &f = AudioFixtures::get();
    const QString folder = source + QStringLiteral("/album");
    place(f.firstM4A, QStringLiteral("album/1.m4a"));
    place(f.secondM4A, QStringLiteral("album/2.m4a"));
    // The one source path that is kept: this song is expected to stay in place, so its ID comes
    // from here.
    const QString third = place(f.thirdM4A, QStringLiteral("album/sub/3.m4a"));
    setCopy(true);

    // The listener turns copying off while the first file is being added: the rest of that
    // folder still copies, the folder inside it no longer does.
    FileImporter import(library, [](const QString &) { setCopy(false); });
    import.addFiles({folder});

    const QString firstCopy = music + QStringLiteral("/A/B/First.m4a");
    const QString secondCopy = music + QStringLiteral("/A/B/Second.m4a");
    // The first file's announcement turns copying off, yet the second is still filed under its
    // copy, because the folder's level had read the setting as on. The level of "sub" reads it
    // anew and finds it off, so the third keeps its source path.
    EXPECT_EQ(import.addedIDs(), (QStringList{trackIDForString(firstCopy), trackIDForString(secondCopy),
                                             trackIDForString(third)}));
    EXPECT_TRUE(QFileInfo(firstCopy).isFile());
    EXPECT_TRUE(QFileInfo(secondCopy).isFile());
    EXPECT_FALSE(QFileInfo::exists(music + QStringLiteral("/A/B/Third.m4a")));
    const RecordPtr kept = library.dictionary(trackIDForString(third));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->string(key::Location), fileURL(third));
}

TEST_F(FileImporterTest, PathsAreTakenInOrderAndWhatIsNoSongIsLoggedAndSkipped)
{
    const QString song = place(AudioFixtures::get().taggedM4A, QStringLiteral("song.m4a"));
    const QString libraryFile = source + QStringLiteral("/Library.tunelo");
    // A well-formed, empty library, so it is skipped for being no song and not for being damaged.
    ASSERT_TRUE(writeFile(libraryFile, XmlPropertyList::write(Value(Dictionary::create()))));
    const QString missing = source + QStringLiteral("/gone.mp3");

    // A library file that is not first is just another path without media types.
    ASSERT_FALSE(isLibraryFileOpenRequest({song, libraryFile}));
    FileImporter import = importer();
    import.addFiles({missing, song, libraryFile});
    // The log follows the order of the arguments: the missing file came before the song and the
    // library file after it, and neither stops the import.
    EXPECT_EQ(logged, (QStringList{QStringLiteral("No media types, skipping ") + missing,
                                   QStringLiteral("No media types, skipping ") + libraryFile}));
    EXPECT_EQ(import.addedIDs(), QStringList{trackIDForString(song)});
    EXPECT_EQ(library.size(), 1);

    // A relative path is made absolute before it names the song.
    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back right after the import
    // and before an expectation is checked.
    ASSERT_TRUE(QDir::setCurrent(source));
    FileImporter relative = importer();
    relative.addFiles({QStringLiteral("song.m4a")});
    QDir::setCurrent(previous);
    // The system reports the current folder with links resolved. canonicalPath() does the same for
    // the expected path, so the two agree even when the temporary folder is reached through a
    // link.
    EXPECT_EQ(relative.addedIDs(), QStringList{trackIDForString(QDir(source).canonicalPath() + QStringLiteral("/song.m4a"))});
}

TEST(FileImporterOpenRequestTest, OnlyALibraryFileInFirstPlaceIsAnOpenRequest)
{
    struct Case {
        QStringList paths;
        bool expected;
    };
    // Only the first path counts, and its last extension must be exactly "tunelo" in lower case. A
    // trailing slash is ignored, so a folder qualifies. The bare name ".tunelo" is a hidden file
    // without an extension, an extension on a parent folder does not help, and an empty list is no
    // request.
    const Case cases[] = {
        {{QStringLiteral("/home/u/Library.tunelo")}, true},
        {{QStringLiteral("/home/u/Library.tunelo"), QStringLiteral("/home/u/a.mp3")}, true},
        {{QStringLiteral("/home/u/a.mp3"), QStringLiteral("/home/u/Library.tunelo")}, false},
        {{QStringLiteral("/home/u/folder.tunelo/")}, true},
        {{QStringLiteral("/home/u.tunelo/a.mp3")}, false},
        {{QStringLiteral("/home/u/tunelo")}, false},
        {{QStringLiteral("/home/u/.tunelo")}, false},
        {{QStringLiteral("/home/u/Library.TUNELO")}, false},
        {{QStringLiteral("/home/u/Library.tunelo.mp3")}, false},
        {{}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.paths.join(QLatin1Char('|')).toStdString());
        EXPECT_EQ(isLibraryFileOpenRequest(c.paths), c.expected);
    }
}
