/*
 * Checks how a record's artist, album, name and location become a path below the music folder, and
 * how the reverse questions are answered: which existing file is a song's copy, and which local
 * file a location names. The fixture points the shared music folder setting at a temporary
 * directory and removes the setting afterwards. Most tests are tables of records and expected
 * relative paths, which go through song() and under() before they are compared. The lookup tests
 * first create empty files with touch(), because only names matter to them.
 */
#include "TrackPaths.h"

#include "LibrarySettings.h"
#include "NativePaths.h"
#include "RecordKeys.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tunelo;

namespace {

class TrackPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with a
        // folder that could not be created.
        ASSERT_TRUE(music.isValid());
        UserDefaults::standard().setString(settings::MusicFolder, music.path());
    }
    void TearDown() override { UserDefaults::standard().removeObjectForKey(settings::MusicFolder); }

    // Takes Values rather than strings so that a case can pass null as well as an empty string;
    // both occur in the tables.
    static DictionaryPtr song(const Value &artist, const Value &album, const Value &name, const Value &location)
    {
        auto record = Dictionary::create({{key::ID, "0123456789abcdef"}});
        record->set(key::Artist, artist);
        record->set(key::Album, album);
        record->set(key::Name, name);
        record->set(key::Location, location);
        return record;
    }

    QString under(const QString &relative) const { return music.path() + QLatin1Char('/') + relative; }

    void touch(const QString &relative) const
    {
        // Opening a file for writing does not create its parent directories, so they are made
        // first.
        QDir().mkpath(QFileInfo(under(relative)).path());
        QFile file(under(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir music;
};

// The slash after the folder matters: without it, /tmp/ab would count as lying inside /tmp/a.
bool staysInside(const QString &path, const QString &folder)
{
    const QString clean = QDir::cleanPath(path);
    return clean.startsWith(folder + QLatin1Char('/')) && !clean.mid(folder.size()).contains(QLatin1String("/../"));
}

} // namespace

TEST_F(TrackPathsTest, PathsFollowArtistAlbumAndName)
{
    struct Case {
        DictionaryPtr record;
        QString expected;
    };
    // A slash in AC/DC turns into a dash, and an empty or null artist or album gets its "Unknown"
    // name. The extension comes from the last part of the location: a trailing slash is ignored,
    // so dir.d/ gives .d, while .hidden has a leading dot but no extension and falls back to .mp3.
    const Case cases[] = {
        {song("AC/DC", "", "Song", "http://x/track.mp3"), QStringLiteral("AC-DC/Unknown Album/Song.mp3")},
        {song(Value(), Value(), "Song", "http://x/noextension"), QStringLiteral("Unknown Artist/Unknown Album/Song.mp3")},
        {song("A", "B", "Song", "file:///home/me/x.m4a"), QStringLiteral("A/B/Song.m4a")},
        {song("A", "B", "Song", Value()), QStringLiteral("A/B/Song.mp3")},
        {song("A", "B", "Song", "http://host/dir.d/"), QStringLiteral("A/B/Song.d")},
        {song("A", "B", "Song", "http://host/.hidden"), QStringLiteral("A/B/Song.mp3")},
        {song("Sigur Rós", "Ágætis byrjun", "Starálfur", "http://x/s.ogg"),
         QStringLiteral("Sigur Rós/Ágætis byrjun/Starálfur.ogg")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(filePath(*c.record), under(c.expected)) << c.expected.toStdString();

    const auto record = song("AC/DC", "", "Song", "http://x/track.mp3");
    // The artist and album folders are the leading parts of the same path, with the same
    // replacements applied.
    EXPECT_EQ(artistPath(*record), under(QStringLiteral("AC-DC")));
    EXPECT_EQ(basePath(*record), under(QStringLiteral("AC-DC/Unknown Album")));
}

TEST_F(TrackPathsTest, EveryComponentFromARecordStaysOneComponentInsideTheMusicFolder)
{
    struct Case {
        DictionaryPtr record;
        QString expected;
    };
    const QString nul = QString(QChar(0));
    // Names made of dots alone are refused: a title ".." falls back to the location's file name,
    // and if that leaves just a dot too, as with "..mp3", to Unknown Title. Control characters
    // become underscores. In a URL, %2F is decoded first and the resulting slash then becomes a
    // dash, whereas the percent sign of a plain path stays as it is.
    const Case cases[] = {
        {song("..", "..", "../../../.bashrc", "http://x/a.mp3"),
         QStringLiteral("Unknown Artist/Unknown Album/..-..-..-.bashrc.mp3")},
        {song(".", "...", "..", "http://x/a.mp3"), QStringLiteral("Unknown Artist/Unknown Album/a.mp3")},
        {song("A", "B", "..", "http://x/..mp3"), QStringLiteral("A/B/Unknown Title.mp3")},
        {song("/", "a/b", "x/y", "http://x/a.mp3"), QStringLiteral("-/a-b/x-y.mp3")},
        {song(QString(QStringLiteral("a") + nul + QStringLiteral("b")), QStringLiteral("t\tab\nle"), QStringLiteral("c\x01"), "http://x/a.mp3"),
         QStringLiteral("a_b/t_ab_le/c_.mp3")},
        {song("A", "B", "", "http://x/a.flac"), QStringLiteral("A/B/a.flac")},
        {song("A", "B", Value(), "http://x/my%20song%2F..mp3"), QStringLiteral("A/B/my song-..mp3")},
        {song("A", "B", Value(), "/home/me/rips/100%.mp3"), QStringLiteral("A/B/100%.mp3")},
        {song("A", "B", Value(), Value()), QStringLiteral("A/B/Unknown Title.mp3")},
        {song("A", "B", "Song", QStringLiteral("http://x/a.mp\x01")), QStringLiteral("A/B/Song.mp_")},
    };
    for (const Case &c : cases) {
        const QString path = filePath(*c.record);
        EXPECT_EQ(path, under(c.expected)) << c.expected.toStdString();
        EXPECT_TRUE(staysInside(path, music.path())) << path.toStdString();
        // cleanPath would collapse "..", "." or doubled slashes, so an unchanged path shows that
        // no component has a special meaning.
        EXPECT_EQ(QDir::cleanPath(path), path) << "no component may be rewritten by path cleaning";
    }
}

TEST_F(TrackPathsTest, AChangedMusicFolderMovesEveryPathAtOnce)
{
    const auto record = song("A", "B", "Song", "http://x/a.mp3");
    const QString before = filePath(*record);
    // The new folder also starts with a tilde, which has to expand to the home directory.
    UserDefaults::standard().setString(settings::MusicFolder, QStringLiteral("~/Elsewhere"));
    EXPECT_EQ(filePath(*record), QDir::homePath() + QStringLiteral("/Elsewhere/A/B/Song.mp3"));
    EXPECT_NE(filePath(*record), before);
    EXPECT_FALSE(record->contains(QStringLiteral("Path"))) << "nothing is stored in the record";
}

TEST_F(TrackPathsTest, DownloadedCopyMatchesTheWholeFileNameIgnoringCase)
{
    const auto love = song("Artist", "Album", "Love", "http://x/a.mp3");
    touch(QStringLiteral("Artist/Album/Glove.mp3"));
    touch(QStringLiteral("Artist/Other/biglove.mp3"));
    // Asked before any matching file exists; a comparison by the end of the name would have
    // accepted both files.
    EXPECT_TRUE(downloadedCopyPath(*love).isEmpty()) << "glove.mp3 is not love.mp3";

    touch(QStringLiteral("Artist/Some Album/LOVE.MP3"));
    // The file lies in another album folder than the song's, so the search covers the artist's
    // albums. The result has the spelling found on disk, not the record's.
    EXPECT_EQ(downloadedCopyPath(*love), under(QStringLiteral("Artist/Some Album/LOVE.MP3")));

    // A file written at the song's own path is found again.
    const auto other = song("Artist", "Album", "Other", "http://x/a.m4a");
    touch(QStringLiteral("Artist/Album/Other.m4a"));
    EXPECT_EQ(downloadedCopyPath(*other), filePath(*other));

    const auto stranger = song("Nobody", "Album", "Love", "http://x/a.mp3");
    // A matching Love file exists under Artist by now, but another artist's folder does not count;
    // a missing artist folder gives an empty path.
    EXPECT_TRUE(downloadedCopyPath(*stranger).isEmpty());
}

TEST(LocalFileOfLocation, OnlyFileURLsOfThisMachineNameALocalFile)
{
    struct Case {
        const char *location;
        const char *file; // empty: no local file
    };
    // Scheme and host compare without regard to case, and the host has to be empty or exactly
    // localhost, so localhost.example.com is another machine. An encoded NUL is refused, because
    // it would end the path early in system calls.
    const Case cases[] = {
        // iTunes writes the host; both forms are this machine, percent escapes decoded.
        {"file://localhost/Users/me/Music/iTunes/iTunes%20Music/Sigur%20R%C3%B3s/03%20Hopp.mp3",
         "/Users/me/Music/iTunes/iTunes Music/Sigur Rós/03 Hopp.mp3"},
        {"file:///home/me/Music/a%23b%3F.mp3", "/home/me/Music/a#b?.mp3"},
        // A name that is no UTF-8 (Latin-1 here) names the very bytes the file system holds.
        {"file:///home/me/Music/caf%E9.mp3", "/home/me/Music/caf\xE9.mp3"},
        {"file:///home/me/Music/caf%C3%A9%E8.mp3", "/home/me/Music/caf\xC3\xA9\xE8.mp3"},
        {"FILE://LOCALHOST/x.mp3", "/x.mp3"},
        {"file:/home/me/x.mp3", "/home/me/x.mp3"},
        {"file://otherhost/home/me/x.mp3", ""},
        {"file://localhost.example.com/x.mp3", ""},
        {"file:relative/x.mp3", ""},
        {"file:///home/me/x%00.mp3", ""},
        {"http://localhost/x.mp3", ""},
        {"/home/me/x.mp3", ""},
        {"", ""},
    };
    // Compares bytes, since a name such as caf\xE9 is not valid UTF-8 and decoding it would lose
    // the byte. Hex keeps a failure message readable.
    for (const Case &c : cases)
        EXPECT_EQ(nativePath(localFileOfLocation(QString::fromUtf8(c.location))).toHex(), QByteArray(c.file).toHex())
            << c.location;
}

TEST_F(TrackPathsTest, TheExtensionComesFromTheAddressPathNotItsQuery)
{
    struct Case {
        Value name;
        const char *location;
        const char *fileName;
    };
    // Dots and slashes after the question mark must not count: in track.m4a?sig=a.b/c.d#part.2 the
    // extension is still m4a. The path "stream" has none, so .mp3 is used although the query ends
    // in .ogg.
    const Case cases[] = {
        {"Song", "http://host/a/Song.mp3?token=x", "Song.mp3"},
        {"Song", "http://host/a/track.m4a?sig=a.b/c.d#part.2", "Song.m4a"},
        {"Song", "http://host/stream?file=x.ogg", "Song.mp3"},
        {Value(), "http://host/a/My%20Song.ogg?token=x.y", "My Song.ogg"},
        {"Song", "file:///home/me/x.flac?not-a-query", "Song.flac"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(trackFileName(*song("A", "B", c.name, QString::fromUtf8(c.location))), QString::fromUtf8(c.fileName))
            << c.location;
}

TEST_F(TrackPathsTest, LongNamesAreCutToWhatAFileSystemTakesKeepingTheExtension)
{
    // The limit of 255 is counted in UTF-8 bytes, not in QString units.
    const auto bytes = [](const QString &text) { return text.toUtf8().size(); };
    // 90 CJK characters are 270 bytes; 70 four-byte characters (surrogate pairs) are 280.
    const QString cjk = QString(90, QChar(0x4E2D));
    QString astral;
    for (int i = 0; i < 70; ++i)
        astral += QString::fromUcs4(U"\U0001F3B5", 1);
    const QString latin = QString(300, QLatin1Char('a'));

    for (const QString &longText : {cjk, astral, latin}) {
        SCOPED_TRACE(longText.left(3).toStdString());
        const auto record = song(longText, longText, longText, "http://x/a.flac");
        const QString path = filePath(*record);
        const QStringList components = path.mid(music.path().size() + 1).split(QLatin1Char('/'));
        ASSERT_EQ(components.size(), 3);
        for (const QString &component : components) {
            EXPECT_LE(bytes(component), 255);
            // With .flac taking 5 bytes, 250 remain for the title: 83 CJK characters make 249, or
            // 254 with the extension; 62 four-byte characters make 248, or 253. Folder names reach
            // 255 and 252.
            EXPECT_GE(bytes(component), 250) << "no more is cut than needed";
            // A cut in the middle of a UTF-8 sequence would decode to this character.
            EXPECT_FALSE(component.contains(QChar(QChar::ReplacementCharacter)));
            EXPECT_FALSE(component.back().isHighSurrogate()) << "never half a character";
        }
        EXPECT_TRUE(components.at(2).endsWith(QStringLiteral(".flac")));
        // The artist folder is a plain prefix of the long name: shortening adds no marker and
        // changes no character.
        EXPECT_TRUE(longText.startsWith(components.at(0)));

        // A numbered copy still fits and keeps its number and extension.
        const QString copy = trackFileName(*record, 12);
        EXPECT_LE(bytes(copy), 255);
        EXPECT_TRUE(copy.endsWith(QStringLiteral(" 12.flac"))) << copy.right(12).toStdString();
    }

    // Import, download, recording and the downloaded-copy lookup meet at the shortened name.
    const auto record = song("A", "B", cjk, "http://x/a.mp3");
    // touch() expects a path relative to the music folder, so the folder and its slash are taken
    // off.
    touch(filePath(*record).mid(music.path().size() + 1));
    EXPECT_EQ(downloadedCopyPath(*record), filePath(*record));

    // Names that fit are left whole, and an absurd extension is cut before the name goes.
    EXPECT_EQ(trackFileName(*song("A", "B", "Song", "http://x/a.mp3"), 2), QStringLiteral("Song 2.mp3"));
    // The extension alone has 300 letters, more than the whole name may take.
    const QString longExtension = trackFileName(*song("A", "B", "Song", QString(QStringLiteral("http://x/a.") + latin)));
    EXPECT_TRUE(longExtension.startsWith(QStringLiteral("Song."))) << longExtension.toStdString();
    EXPECT_LE(bytes(longExtension), 255);
}
