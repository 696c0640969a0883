/*
 * Runs the iTunes import against XML files built on the spot and checks which songs, errors and
 * log lines come out. A common XML frame is wrapped around track entries, written to a temporary
 * folder and merged into the fixture's library dictionary, where songs are then looked up by the
 * ID derived from their location string. Other tests cover how the library file is found through
 * the preferences under the home folder, and how imported songs are taken out again. The fixture
 * catches log lines from set-up to tear-down, so loops over several cases clear the log or the
 * library where a round depends on it.
 */
#include "ITunesLibrary.h"

#include "Array.h"
#include "Hash.h"
#include "Log.h"
#include "RecordKeys.h"
#include "XmlPropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

using namespace tunelo;

namespace {

// An iTunes library file in the layout iTunes writes, around the given "Tracks" entries.
QByteArray iTunesLibraryXml(const QByteArray &tracks)
{
    // The entries go in verbatim, without escaping, so a test can pass odd or broken markup.
    // Playlists follow the tracks, which lets a test damage the file after the last song has
    // already been read.
    return QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Major Version</key><integer>1</integer>
	<key>Minor Version</key><integer>1</integer>
	<key>Application Version</key><string>8.2.1</string>
	<key>Features</key><integer>5</integer>
	<key>Show Content Ratings</key><true/>
	<key>Music Folder</key><string>file://localhost/Users/listener/Music/iTunes/iTunes%20Music/</string>
	<key>Library Persistent ID</key><string>6F1A2B3C4D5E6F70</string>
	<key>Tracks</key>
	<dict>
)") + tracks + QByteArray(R"(	</dict>
	<key>Playlists</key>
	<array>
		<dict>
			<key>Name</key><string>Library</string>
			<key>Master</key><true/>
			<key>Playlist Items</key>
			<array>
				<dict><key>Track ID</key><integer>100</integer></dict>
			</array>
		</dict>
	</array>
</dict>
</plist>
)");
}

// Must match the Location of track 100 below character for character, percent escapes included:
// the song's ID is derived from this string, so a decoded or re-encoded variant would look up
// another ID.
const QString HoppipollaLocation = QStringLiteral(
    "file://localhost/Users/listener/Music/iTunes/iTunes%20Music/Sigur%20R%C3%B3s/Takk.../03%20Hopp%C3%ADpolla.mp3");
// Location of track 105, the entry that has nothing else.
const QString MinimalLocation = QStringLiteral("file://localhost/Volumes/Music/x.m4a");

// Six entries, of which two become songs: 100, which is complete, and 105, which has only a
// Location. 101 and 102 show that a Podcast key keeps an entry out whether it is true or false,
// 103 is a movie and 104 has no Location. Tests rely on this count of two and replace parts of
// this text by exact match, so edits here can change what they check.
const QByteArray FixtureTracks = R"(
		<key>100</key>
		<dict>
			<key>Track ID</key><integer>100</integer>
			<key>Name</key><string>Hoppípolla</string>
			<key>Artist</key><string>Sigur Rós</string>
			<key>Album Artist</key><string>Sigur Rós</string>
			<key>Album</key><string>Takk...</string>
			<key>Genre</key><string>Post-Rock</string>
			<key>Kind</key><string>MPEG audio file</string>
			<key>Size</key><integer>8650752</integer>
			<key>Total Time</key><integer>215999</integer>
			<key>Track Number</key><integer>3</integer>
			<key>Year</key><integer>2005</integer>
			<key>Date Modified</key><date>2006-01-02T10:00:00Z</date>
			<key>Date Added</key><date>2006-01-02T10:00:00Z</date>
			<key>Bit Rate</key><integer>320</integer>
			<key>Sample Rate</key><integer>44100</integer>
			<key>Play Count</key><integer>7</integer>
			<key>Play Date</key><integer>3324283200</integer>
			<key>Play Date UTC</key><date>2009-05-01T12:00:00Z</date>
			<key>Persistent ID</key><string>0123456789ABCDEF</string>
			<key>Track Type</key><string>File</string>
			<key>Location</key><string>file://localhost/Users/listener/Music/iTunes/iTunes%20Music/Sigur%20R%C3%B3s/Takk.../03%20Hopp%C3%ADpolla.mp3</string>
			<key>File Folder Count</key><integer>4</integer>
			<key>Library Folder Count</key><integer>1</integer>
		</dict>
		<key>101</key>
		<dict>
			<key>Track ID</key><integer>101</integer>
			<key>Name</key><string>Episode 1</string>
			<key>Podcast</key><true/>
			<key>Location</key><string>file://localhost/Users/listener/Podcasts/1.mp3</string>
		</dict>
		<key>102</key>
		<dict>
			<key>Track ID</key><integer>102</integer>
			<key>Name</key><string>Episode 2</string>
			<key>Podcast</key><false/>
			<key>Location</key><string>file://localhost/Users/listener/Podcasts/2.mp3</string>
		</dict>
		<key>103</key>
		<dict>
			<key>Track ID</key><integer>103</integer>
			<key>Name</key><string>A Film</string>
			<key>Movie</key><true/>
			<key>Location</key><string>file://localhost/Users/listener/Movies/film.m4v</string>
		</dict>
		<key>104</key>
		<dict>
			<key>Track ID</key><integer>104</integer>
			<key>Name</key><string>Radio Stream</string>
			<key>Track Type</key><string>URL</string>
		</dict>
		<key>105</key>
		<dict>
			<key>Location</key><string>file://localhost/Volumes/Music/x.m4a</string>
		</dict>
)";

// Renders a record as property list XML for failure messages. A missing record gets a text of its
// own, so a failed lookup can still be reported.
QString describe(const DictionaryPtr &record)
{
    return record ? QString::fromUtf8(XmlPropertyList::write(Value(record))) : QStringLiteral("(none)");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates the parent folders first, since opening a file for writing does not; the preferences
    // path in the home folder needs this.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // WriteOnly truncates, so writing to the same path again replaces the old content. The file
    // closes when the local object goes out of scope, so the bytes are on hand for a reader once
    // this returns.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class ITunesLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test builds paths in a
        // folder that was not created.
        ASSERT_TRUE(dir.isValid());
        // The lambda holds a pointer to this fixture, so the sink must not outlive it.
        setLogSink([this](const QString &line) { logged.append(line); });
    }

    void TearDown() override
    {
        // Detaches the sink before the fixture and its list of lines are destroyed.
        setLogSink(nullptr);
        QDir(QDir::homePath() + QStringLiteral("/Library")).removeRecursively();
        QDir(QDir::homePath() + QStringLiteral("/Music/iTunes")).removeRecursively();
    }

    // Returns the path to hand to the import. With the default name, repeated calls in one test
    // overwrite the same file, so a path from an earlier call then leads to the newer content.
    QString writeLibrary(const QByteArray &tracks, const QString &name = QStringLiteral("iTunes Music Library.xml"))
    {
        const QString path = dir.filePath(name);
        // EXPECT rather than ASSERT, because the fatal form can only be used in functions that
        // return void.
        EXPECT_TRUE(writeFile(path, iTunesLibraryXml(tracks)));
        return path;
    }

    // Puts a record into the library under the same ID that it carries itself, and returns that
    // very object. Tests keep the pointer to tell an untouched record from an equal copy.
    RecordPtr addRecord(const QString &id, std::initializer_list<std::pair<const QString, Value>> entries)
    {
        auto record = Record::create(entries);
        record->set(key::ID, id);
        library.set(id, Value(record));
        return record;
    }

    QTemporaryDir dir;
    // Both the starting state and the result of an import, keyed by track ID. GoogleTest builds a
    // new fixture for each test, so it starts out empty.
    Dictionary library;
    QStringList logged;
};

} // namespace

// Starts with one song of the listener's own and one earlier import, then merges the fixture. The
// import takes the place of the old record and adds track 105, which makes three: 2 + 2 - 1.
TEST_F(ITunesLibraryTest, MergeAddsSongsByReferenceAndLeavesOutPodcastsMoviesAndEntriesWithoutLocation)
{
    const QString hoppipollaID = trackIDForString(HoppipollaLocation);
    const RecordPtr mine = addRecord(QStringLiteral("0123456789abcdef"), {{key::Name, "Mine"}, {key::Favorite, true}});
    // An earlier import of the same song, since marked as a favourite: replaced whole.
    addRecord(hoppipollaID, {{key::Location, HoppipollaLocation}, {key::ITunes, true}, {key::Favorite, true}});

    mergeITunesLibrary(library, writeLibrary(FixtureTracks));

    // Holds no Favorite, so the mark on the earlier import must be gone. Album Artist, Kind, Size
    // and the other keys of the entry must not turn up either, as the contents are compared as a
    // whole.
    const RecordPtr expectedHoppipolla = Record::create({
        {key::ID, hoppipollaID},
        {key::Name, "Hoppípolla"},
        {key::Artist, "Sigur Rós"},
        {key::Album, "Takk..."},
        {key::Genre, "Post-Rock"},
        {key::Duration, 215}, // 215.999 seconds
        {key::PlayCount, 7},
        {key::PlayDate, QDateTime(QDate(2009, 5, 1), QTime(12, 0), Qt::UTC)},
        {key::ITunes, true},
        {key::Location, HoppipollaLocation}, // as iTunes gives it, still encoded
    });
    // An entry with just a Location gets a Duration of 0 but no empty Name or Artist.
    const RecordPtr expectedMinimal = Record::create({
        {key::ID, trackIDForString(MinimalLocation)},
        {key::Duration, 0},
        {key::ITunes, true},
        {key::Location, MinimalLocation},
    });
    EXPECT_EQ(library.size(), 3) << library.keys().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(contentEquals(library.dictionary(hoppipollaID), expectedHoppipolla))
        << describe(library.dictionary(hoppipollaID)).toStdString();
    EXPECT_TRUE(contentEquals(library.dictionary(trackIDForString(MinimalLocation)), expectedMinimal))
        << describe(library.dictionary(trackIDForString(MinimalLocation))).toStdString();
    // Compares pointers, not contents: the merge may not replace the listener's own record, even
    // with an equal one.
    EXPECT_EQ(library.dictionary(mine->string(key::ID)), mine) << "songs not from iTunes stay the same objects";
}

// Total Time is in milliseconds and is cut down, not rounded: 215999 gives 215, 216000 gives 216
// and 999 gives 0. A value of the wrong type, such as a string, counts as no value.
TEST_F(ITunesLibraryTest, DurationIsTotalTimeInWholeSecondsAndZeroWithoutIt)
{
    struct Case {
        QByteArray totalTime;
        qint64 duration;
    };
    const Case cases[] = {
        {"<key>Total Time</key><integer>215999</integer>", 215},
        {"<key>Total Time</key><integer>216000</integer>", 216},
        {"<key>Total Time</key><integer>999</integer>", 0},
        {"", 0},
        {"<key>Total Time</key><string>215999</string>", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.totalTime.toStdString());
        // The rounds share one location and therefore one ID; without clearing, a song left from
        // the round before could satisfy the lookup.
        library.clear();
        mergeITunesLibrary(library, writeLibrary("<key>1</key><dict>" + c.totalTime +
                                                 "<key>Location</key><string>file://localhost/a.mp3</string></dict>"));
        const RecordPtr song = library.dictionary(trackIDForString(QStringLiteral("file://localhost/a.mp3")));
        ASSERT_TRUE(song);
        // The key has to be present even when the duration is 0. The fallback of -1 below likewise
        // keeps a missing or mistyped value from passing as 0.
        ASSERT_TRUE(song->contains(key::Duration));
        EXPECT_EQ(song->integer(key::Duration, -1), c.duration);
    }
}

// Covers paths that are empty, missing or no regular file, and files whose content is empty, cut
// off or of the wrong shape. In each case the library keeps just the record it had.
TEST_F(ITunesLibraryTest, FilesThatAreNoITunesLibraryAddNothing)
{
    const QString folder = dir.filePath(QStringLiteral("folder.xml"));
    QDir().mkpath(folder);
    const QString fifo = dir.filePath(QStringLiteral("fifo.xml"));
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so an
    // import that simply opened the path would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QByteArray whole = iTunesLibraryXml(FixtureTracks);

    // The lambdas run while the array is being built, so the files exist before the first round of
    // the loop.
    const QString cases[] = {
        QString(),
        dir.filePath(QStringLiteral("missing.xml")),
        folder,
        fifo,
        QStringLiteral("/dev/null"),
        [&] {
            writeFile(dir.filePath(QStringLiteral("empty.xml")), {});
            return dir.filePath(QStringLiteral("empty.xml"));
        }(),
        [&] {
            writeFile(dir.filePath(QStringLiteral("cut.xml")), whole.left(whole.size() / 2));
            return dir.filePath(QStringLiteral("cut.xml"));
        }(),
        [&] {
            writeFile(dir.filePath(QStringLiteral("text.xml")), "Tracks: none\n");
            return dir.filePath(QStringLiteral("text.xml"));
        }(),
        [&] {
            writeFile(dir.filePath(QStringLiteral("array.xml")),
                      XmlPropertyList::write(Value(Array::create({Value(Dictionary::create())}))));
            return dir.filePath(QStringLiteral("array.xml"));
        }(),
        [&] {
            writeFile(dir.filePath(QStringLiteral("tracks-array.xml")),
                      XmlPropertyList::write(Value(Dictionary::create({{QStringLiteral("Tracks"), Value(Array::create())}}))));
            return dir.filePath(QStringLiteral("tracks-array.xml"));
        }(),
    };
    const RecordPtr mine = addRecord(QStringLiteral("0123456789abcdef"), {{key::Name, "Mine"}});
    for (const QString &path : cases) {
        SCOPED_TRACE(path.toStdString());
        // A library whose "Tracks" is no dictionary reads fine and simply holds no song.
        const bool readable = path.endsWith(QStringLiteral("tracks-array.xml"));
        QString error;
        // The return value and the error text must agree: true comes with an empty error, false
        // with a reason.
        EXPECT_EQ(mergeITunesLibrary(library, path, &error), readable);
        EXPECT_EQ(error.isEmpty(), readable) << error.toStdString();
        EXPECT_EQ(library.size(), 1);
        EXPECT_EQ(library.dictionary(mine->string(key::ID)), mine);
    }

    // Entries that are not dictionaries are passed over; the others still count.
    mergeITunesLibrary(library, writeLibrary("<key>1</key><string>odd</string>"
                                             "<key>2</key><dict><key>Location</key><string>file:///b.mp3</string></dict>"));
    // One more than before: entry 1 is a string and is passed over, entry 2 comes in. Its location
    // has no host, and the ID is taken from the string as written.
    EXPECT_EQ(library.size(), 2);
    EXPECT_TRUE(library.contains(trackIDForString(QStringLiteral("file:///b.mp3"))));
}

// The file is read in pieces of a megabyte; entries that straddle a piece, and markup that a
// plain scan for tags would misread, must come out as a whole-file parse reads them.
TEST_F(ITunesLibraryTest, ALargeFileReadInPiecesGivesWhatTheWholeFileHolds)
{
    QByteArray tracks;
    // The name alone has over 900 bytes, so 3000 entries pass the 3 * 2^20 bytes asserted further
    // down.
    const int count = 3000; // about 3 MB: entries cross several piece boundaries
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        tracks += "\t\t<key>" + n + "</key>\n\t\t<dict>\n";
        tracks += "\t\t\t<key>Name</key><string>Song " + n + " " + QByteArray(900, 'x') + "</string>\n";
        if (i % 5 == 0) // markup inside text and comments that looks like the end of the entry
            tracks += "\t\t\t<!-- </dict> <dict> --><key>Artist</key><string><![CDATA[</dict><dict>]]> &amp; &lt;dict&gt;</string>\n";
        // A nested dictionary inside an entry: a reader that took the first closing tag for the
        // end of the entry would lose the Total Time and Location that follow.
        if (i % 7 == 0)
            tracks += "\t\t\t<key>Comments</key><dict><key>Nested</key><dict/></dict>\n";
        // The extra 999 milliseconds are cut off, so the duration in seconds equals the index:
        // entry 7 has 7999 and gives 7.
        tracks += "\t\t\t<key>Total Time</key><integer>" + QByteArray::number(i * 1000 + 999) + "</integer>\n";
        tracks += "\t\t\t<key>Location</key><string>file://localhost/Music/" + n + ".mp3</string>\n";
        tracks += "\t\t</dict>\n";
        // An empty, self-closing entry has no Location and adds no song, so the expected total
        // stays at count.
        if (i % 11 == 0)
            tracks += "\t\t<key>empty" + n + "</key><dict/>\n";
    }
    // A DOCTYPE with an internal subset whose quoted text holds a '>' comes before it all.
    QByteArray document = iTunesLibraryXml(tracks);
    // These two replacements belong together. The first ends the DOCTYPE after its internal subset
    // and opens a comment around the old identifiers; the second closes that comment, without
    // which the rest of the document would be swallowed.
    document.replace("<!DOCTYPE plist PUBLIC", "<!DOCTYPE plist [ <!ENTITY x \"a>b\"> ]><!-- PUBLIC");
    document.replace("PropertyList-1.0.dtd\">", "PropertyList-1.0.dtd -->");
    const QString path = dir.filePath(QStringLiteral("large.xml"));
    ASSERT_TRUE(writeFile(path, document));
    ASSERT_GT(document.size(), 3 * (1 << 20));

    mergeITunesLibrary(library, path);
    ASSERT_EQ(library.size(), count);
    // Entry 0 carries all the extras, 5 the misleading markup and 7 the nested dictionary; 1, 1164
    // and the last are plain. Entry 1164 starts beyond the first megabyte, as the names before it
    // already take up about that much.
    for (int i : {0, 1, 5, 7, 1164, count - 1}) {
        SCOPED_TRACE(i);
        const QString location = QStringLiteral("file://localhost/Music/%1.mp3").arg(i);
        const DictionaryPtr song = library.dictionary(trackIDForString(location));
        ASSERT_TRUE(song);
        EXPECT_EQ(song->string(key::Name), QStringLiteral("Song %1 %2").arg(i).arg(QString(900, QLatin1Char('x'))));
        EXPECT_EQ(song->integer(key::Duration), i);
        // The CDATA text is kept literally and the entities are decoded, while the comment adds
        // nothing. Entries without an Artist give an empty string.
        EXPECT_EQ(song->string(key::Artist), i % 5 == 0 ? QStringLiteral("</dict><dict> & <dict>") : QString());
    }
}

// Whatever part of the file is missing or broken, nothing of it is added: the entries read
// before the fault do not count either.
TEST_F(ITunesLibraryTest, AFileBrokenAnywhereAddsNothing)
{
    const QByteArray whole = iTunesLibraryXml(FixtureTracks);
    // Marks the point after the last track, so faults placed from here on come when the songs have
    // already been read.
    const qsizetype playlists = whole.indexOf("<key>Playlists</key>");
    ASSERT_GT(playlists, 0);
    struct Case {
        const char *name;
        QByteArray bytes;
        QString reason; // part of what the listener and the log are told
    };
    // The replacements work on copies, since QByteArray::replace changes the array in place and
    // later cases need the whole document. The cut at playlists + 60 falls inside the first
    // playlist.
    const Case cases[] = {
        {"cut inside the playlists, after every track", whole.left(playlists + 60), QStringLiteral("the file ends at byte")},
        {"cut before the last end tag", whole.left(whole.lastIndexOf("</plist>")), QStringLiteral("the file ends at byte")},
        {"an entry that is no property list", QByteArray(whole).replace("<integer>7</integer>", "<integer>7</integr>"),
         QStringLiteral("track 100 at byte")},
        {"an unclosed comment", QByteArray(whole).replace("<key>Playlists</key>", "<!-- <key>Playlists</key>"),
         QStringLiteral("the file ends at byte")},
        {"a tag without a name", QByteArray(whole).replace("<key>Playlists</key>", "< >"),
         QStringLiteral("malformed markup at byte")},
        {"a second root", whole + "<plist><dict/></plist>\n", QStringLiteral("more after </plist>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("broken.xml"));
        ASSERT_TRUE(writeFile(path, c.bytes));
        logged.clear();
        QString error;
        EXPECT_FALSE(mergeITunesLibrary(library, path, &error));
        // The library is not cleared between rounds, so a song let in by one broken file would
        // fail this round and the following ones.
        EXPECT_TRUE(library.isEmpty());
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        // Exactly one line is logged, and it carries the same reason that the caller gets.
        EXPECT_EQ(logged, QStringList{QStringLiteral("Failed reading the iTunes library %1: %2").arg(path, error)});
    }
    // The same document, whole, does add its songs.
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("whole.xml")), whole));
    mergeITunesLibrary(library, dir.filePath(QStringLiteral("whole.xml")));
    EXPECT_EQ(library.size(), 2);
}

// iTunes writes keys the import never reads; a value there that the reader finds odd must not
// cost the rest of the library.
TEST_F(ITunesLibraryTest, AnOddValueCostsOnlyItself)
{
    const QString hoppipollaID = trackIDForString(HoppipollaLocation);
    const QString minimalID = trackIDForString(MinimalLocation);
    struct Case {
        const char *name;
        QByteArray from;
        QByteArray to;
        bool hoppipollaComesIn;
    };
    // The Size value is overlong but still digits, and the import does not use it, so the song
    // survives. A malformed date costs its whole entry, even under a key that is not imported, but
    // not the file. Broken markup differs: it rejects the whole file.
    const Case cases[] = {
        {"an integer beyond 64 bits", "<integer>8650752</integer>", "<integer>99999999999999999999</integer>", true},
        {"a negative one", "<integer>8650752</integer>", "<integer>-99999999999999999999</integer>", true},
        {"a date that is no date", "<key>Date Added</key><date>2006-01-02T10:00:00Z</date>",
         "<key>Date Added</key><date>2006-13-45T10:00:00Z</date>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        library.clear();
        logged.clear();
        const QByteArray tracks = QByteArray(FixtureTracks).replace(c.from, c.to);
        // Guards against a search text that no longer occurs in the fixture, which would leave the
        // tracks unchanged and test nothing.
        ASSERT_NE(tracks, FixtureTracks);
        QString error;
        EXPECT_TRUE(mergeITunesLibrary(library, writeLibrary(tracks), &error)) << error.toStdString();
        EXPECT_TRUE(library.contains(minimalID)) << "the other songs come in";
        EXPECT_EQ(library.contains(hoppipollaID), c.hoppipollaComesIn);
        if (c.hoppipollaComesIn) {
            EXPECT_EQ(library.dictionary(hoppipollaID)->integer(key::Duration), 215);
            EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('\n')).toStdString();
        } else {
            // One skipped entry gives one line, naming the track by its key and position. The
            // merge as a whole still succeeds, so this line is the only trace of the loss.
            ASSERT_EQ(logged.size(), 1);
            EXPECT_TRUE(logged[0].startsWith(QStringLiteral("Skipping iTunes track 100 at byte "))) << logged[0].toStdString();
            EXPECT_TRUE(logged[0].contains(QStringLiteral("malformed <date>"))) << logged[0].toStdString();
        }
    }
}

// The preferences list is tried in order and the first entry that is an existing file wins; a
// folder does not count. If none fits, or the preferences are missing or unreadable, the default
// file is used if it exists, and otherwise the path is empty.
TEST_F(ITunesLibraryTest, LibraryPathIsTheFirstExistingRecentDatabaseElseTheDefaultFile)
{
    const QString home = QDir::homePath();
    const QString preferences = home + QStringLiteral("/Library/Preferences/com.apple.iApps.plist");
    const QString defaultPath = home + QStringLiteral("/Music/iTunes/iTunes Music Library.xml");
    // The space in the name becomes %20 in the URL, so finding this file proves that the path is
    // decoded.
    const QString second = writeLibrary({}, QStringLiteral("second library.xml"));
    const QString third = writeLibrary({}, QStringLiteral("third.xml"));
    const QString folder = dir.filePath(QStringLiteral("a folder.xml"));
    QDir().mkpath(folder);
    const auto url = [](const QString &path) -> QString {
        // The form iTunes writes: a "localhost" host and an escaped path.
        return QStringLiteral("file://localhost") + QString::fromUtf8(QUrl::toPercentEncoding(path, "/"));
    };
    const auto recent = [](const QStringList &urls) {
        auto list = Array::create();
        for (const QString &entry : urls)
            list->append(entry);
        list->append(42); // not a URL string: passed over
        return XmlPropertyList::write(Value(Dictionary::create({{QStringLiteral("iTunesRecentDatabases"), Value(list)}})));
    };

    struct Case {
        const char *name;
        // No value means that no preferences file is written at all, which is a different case
        // from a file with broken content.
        std::optional<QByteArray> preferences;
        bool defaultExists;
        QString expected;
    };
    const Case cases[] = {
        {"first existing entry wins", recent({url(dir.filePath(QStringLiteral("gone.xml"))), url(folder), url(second), url(third)}),
         true, second},
        {"plain file URL", recent({QStringLiteral("file://") + QString::fromUtf8(QUrl::toPercentEncoding(third, "/"))}),
         true, third},
        {"no entry exists", recent({url(dir.filePath(QStringLiteral("gone.xml")))}), true, defaultPath},
        {"unreadable preferences", QByteArray("<plist><dict><key>iTunesRecentDatabases"), true, defaultPath},
        {"no preferences", std::nullopt, true, defaultPath},
        {"nothing at all", recent({url(dir.filePath(QStringLiteral("gone.xml")))}), false, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed first so that nothing carries over: the last case needs the
        // default file gone after earlier rounds have written it.
        QFile::remove(preferences);
        QFile::remove(defaultPath);
        if (c.preferences) {
            ASSERT_TRUE(writeFile(preferences, *c.preferences));
        }
        if (c.defaultExists) {
            ASSERT_TRUE(writeFile(defaultPath, iTunesLibraryXml({})));
        }
        logged.clear();

        EXPECT_EQ(iTunesLibraryPath(), c.expected);
        // Falling back to the default file is silent, even when the preferences cannot be read.
        // Just the search that finds nothing logs a line.
        if (c.expected.isEmpty())
            EXPECT_EQ(logged, QStringList{QStringLiteral("No iTunes music library found!")});
        else
            EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('\n')).toStdString();
    }
}

// The ITunes flag alone decides: a record goes if it is true and stays if it is false or absent.
// The record with the c ID goes too, although it has no Location and did not come from the merge.
TEST_F(ITunesLibraryTest, RemovalKeepsExactlyTheSongsNotFromITunes)
{
    const RecordPtr plain = addRecord(QStringLiteral("aaaaaaaaaaaaaaaa"), {{key::Name, "Plain"}});
    const RecordPtr notITunes = addRecord(QStringLiteral("bbbbbbbbbbbbbbbb"), {{key::Name, "No"}, {key::ITunes, false}});
    addRecord(QStringLiteral("cccccccccccccccc"), {{key::Name, "Yes"}, {key::ITunes, true}});
    mergeITunesLibrary(library, writeLibrary(FixtureTracks));
    // Three records added by hand plus the two songs of the fixture, so the removal has both kinds
    // to tell apart.
    ASSERT_EQ(library.size(), 5);

    removeITunesItems(library);
    EXPECT_EQ(library.keys(), (QStringList{QStringLiteral("aaaaaaaaaaaaaaaa"), QStringLiteral("bbbbbbbbbbbbbbbb")}));
    EXPECT_EQ(library.dictionary(QStringLiteral("aaaaaaaaaaaaaaaa")), plain);
    EXPECT_EQ(library.dictionary(QStringLiteral("bbbbbbbbbbbbbbbb")), notITunes);

    // A second removal finds nothing left to take and must leave the library as it is.
    removeITunesItems(library);
    EXPECT_EQ(library.size(), 2);
}
