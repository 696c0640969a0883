/*
 * Checks that saving a music library song by song leaves the same bytes on disk as serialising the
 * whole library afresh. The saver tests load a library, let a LibrarySaver adopt it, change its
 * records in place, request a save, wait for the worker and compare the decrypted file with
 * `expectedPlist`. The records are shared by pointer between test and saver, so adoption must come
 * before the changes and the wait before the file is read. The remaining tests take the parts
 * alone: the sorted store of song texts against a std::map, the piecewise encipherer against its
 * decryption, and the change tracker against lists of touched songs.
 */
#include "Array.h"
#include "Dictionary.h"
#include "FileSizeLimit.h"
#include "LibraryChangeTracker.h"
#include "LibraryCipher.h"
#include "LibraryFile.h"
#include "LibrarySaver.h"
#include "LibrarySongTexts.h"
#include "RecordKeys.h"
#include "XmlPropertyList.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <vector>

using namespace tunelo;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so callers cannot tell
// the two apart.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The members are shared pointers: copying a Model shares its containers, and a const Model still
// lets their contents change, which the tracker tests rely on.
struct Model {
    ArrayPtr searches = Array::create();
    ArrayPtr playlists = Array::create();
    DictionaryPtr library = Dictionary::create();
};

// What the whole copy of the library and the writer make of the model: the bytes every save
// must keep giving.
QByteArray expectedPlist(const Model &model)
{
    // Built from the records on each call and never cached, so it reflects the model at that
    // moment, whatever the saver has kept from earlier saves.
    return XmlPropertyList::write(Value(makeLibraryRootForSave(*model.searches, *model.playlists, *model.library)));
}

// The factor is odd and the product wraps at 64 bits, so different n give different IDs. They do
// not rise with n: 1 gives 9E3779B97F4A7C15, 2 gives 3C6EF372FE94F82A. Neighbouring numbers thus
// land far apart in the sorted library.
QString idOf(int n)
{
    return QStringLiteral("%1").arg(quint64(n) * 0x9E3779B97F4A7C15ull, 16, 16, QLatin1Char('0')).toUpper();
}

// The same arguments give the same record, with values of several types: text outside ASCII,
// numbers, a fraction, a boolean, a date, and a location whose & and < need escaping in XML. The
// name matters too: the relayout cases further down search the plist for "Song 4".
DictionaryPtr song(const QString &id, int n)
{
    return Dictionary::create({
        {key::ID, id},
        {key::Name, QStringLiteral("Song %1").arg(n)},
        {key::Artist, QStringLiteral("Sigur Rós")},
        {key::Year, 1990 + n % 30},
        {key::PlayCount, n},
        {key::Favorite, n % 3 == 0},
        {key::Hotness, n / 7.0},
        {key::FoundDate, QDateTime::fromSecsSinceEpoch(1230768000 + n, Qt::UTC)},
        {key::Location, QStringLiteral("http://example.com/%1.mp3?a=1&b=<2>").arg(id)},
    });
}

Model modelOf(int count)
{
    Model model;
    for (int n = 0; n < count; ++n)
        model.library->set(idOf(n), song(idOf(n), n));
    // The playlist names its songs by ID, and the first one twice, so repeated entries have to
    // survive a save.
    model.playlists->append(Dictionary::create({{key::ID, 316000000}, {key::Kind, 0}, {key::Name, "Road"},
                                                {key::Tracks, Array::create({idOf(0), idOf(1), idOf(0)})}}));
    // The search holds a whole record of its own instead of an ID, so a change to song 2 in the
    // library must not show up here.
    model.searches->append(Dictionary::create({{key::ID, 316000001}, {key::Kind, 1}, {key::Name, "múm"},
                                               {key::Tracks, Array::create({song(idOf(2), 2)->deepCopy()})}}));
    return model;
}

class LibrarySongSavesTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so no test writes to a
    // folder that was not created.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QString libraryPath() const { return folder.path() + QStringLiteral("/Tunelo Music Library.tunelo"); }
    // Data that cannot be decrypted gives a text that no plist equals, so the comparison fails
    // visibly instead of seeing an empty library.
    QByteArray plistOnDisk() const
    {
        const std::optional<QByteArray> plist = decryptLibraryData(readAll(libraryPath()));
        return plist ? *plist : QByteArray("(no library)");
    }
    // Writes the model the old way, loads it and lets `saver` take the loaded library.
    Model loadedModel(const Model &written, LibrarySaver &saver)
    {
        // EXPECT instead of ASSERT, because gtest's ASSERT macros return without a value and so do
        // not compile in a function that returns a Model.
        EXPECT_TRUE(writeFileAtomically(libraryPath(), encryptLibraryData(expectedPlist(written))));
        LibraryLoadResult loaded = readLibraryFile(libraryPath());
        EXPECT_EQ(loaded.status, LibraryLoadResult::Loaded);
        Model model;
        model.library = loaded.root->dictionary(key::Library);
        model.playlists = loaded.root->array(key::Playlists);
        model.searches = loaded.root->array(key::RecentSearches);
        // Handing over the same library pointer that the returned model holds is what lets the
        // saver notice later changes. The plist is moved out, so `loaded.plist` must not be read
        // after this.
        saver.adoptLoadedLibrary(model.library, std::move(loaded.plist));
        return model;
    }
    // Usable repeatedly on one saver, each call checking the file against the model as it stands.
    // The wait has to precede both checks, since the worker does the writing. The std::string
    // conversion lets gtest print the two plists as text when they differ.
    void saveAndCompare(LibrarySaver &saver, const Model &model)
    {
        saver.requestLibrarySave(*model.searches, *model.playlists, model.library);
        saver.waitForPendingSaves();
        EXPECT_EQ(saver.lastFailure(), QString());
        EXPECT_EQ(plistOnDisk().toStdString(), expectedPlist(model).toStdString());
    }

    // As a fixture member it outlives a saver declared in a test body, so the folder is not
    // removed while that saver still exists.
    QTemporaryDir folder{QDir::homePath() + QStringLiteral("/songs-XXXXXX")};
};

// The changes a listener makes, one after another, each saved and compared byte for byte with
// the file the whole copy gives for the same library.
struct Step {
    const char *what;
    // Takes the Model itself and not its library, so that a step can also edit playlists and
    // searches or put another library in place.
    std::function<void(Model &)> change;
};

// The steps build on one another and must run in this order on one model: the list appended to
// under song 11, for example, is put there by the step before. A new step sees the library as all
// earlier ones left it.
std::vector<Step> changesOfARun()
{
    return {
        {"nothing changed since the load", [](Model &) {}},
        {"one key of one song", [](Model &m) { m.library->dictionary(idOf(5))->set(key::PlayCount, 99); }},
        {"a key removed", [](Model &m) { m.library->dictionary(idOf(6))->remove(key::Favorite); }},
        {"a song removed", [](Model &m) { m.library->remove(idOf(7)); }},
        {"songs added before, between and after the others",
         [](Model &m) {
             for (const QString &id : {QStringLiteral("0000000000000000"), QStringLiteral("8000000000000001"),
                                       QStringLiteral("FFFFFFFFFFFFFFFF"), QStringLiteral("~after")})
                 m.library->set(id, song(id, 4));
         }},
        {"a song replaced by a copy, then the copy changed",
         [](Model &m) {
             // The copy goes into the library first and is renamed afterwards, so the rename is
             // saved only if records added after the load are followed too.
             DictionaryPtr copy = m.library->dictionary(idOf(8))->deepCopy();
             m.library->set(idOf(8), copy);
             copy->set(key::Name, "Renamed");
         }},
        {"a record taken out of the library changes afterwards",
         [](Model &m) {
             // The pointer keeps the record alive after its removal. The rename must neither reach
             // the file nor bring the song back.
             const DictionaryPtr gone = m.library->dictionary(idOf(9));
             m.library->remove(idOf(9));
             gone->set(key::Name, "not in the library");
         }},
        {"odd text, values of this run only and values no file can hold",
         [](Model &m) {
             // The expected bytes come from the whole writer, so this step does not fix how a
             // control character, a lone surrogate or an invalid date is written, just that both
             // ways of saving agree on it.
             const DictionaryPtr odd = m.library->dictionary(idOf(10));
             odd->set(key::Name, QString(QStringLiteral("<&> \x01\t\r\n 坂本 \U0001F3B5 ") + QChar(0xD800) + QChar(0xFFFE)));
             odd->set(key::Progress, Dictionary::create({{key::Progress, Value::fromObject(nullptr)}}));
             odd->set(key::CanAbort, true);
             odd->set(key::Abort, false);
             odd->set(QStringLiteral("Empty"), Dictionary::create());
             odd->set(QStringLiteral("Broken Date"), QDateTime());
             // The length is given because the first byte is zero; without it the array would end
             // there and be empty.
             odd->set(QStringLiteral("Bytes"), QByteArray("\0\1\2", 3));
             m.library->set(QStringLiteral("key <&> \x02"), song(QStringLiteral("key <&> \x02"), 3));
             m.library->set(QStringLiteral("a string, not a record"), QStringLiteral("text"));
         }},
        {"a container inside a song, then changed in place",
         [](Model &m) {
             m.library->dictionary(idOf(11))->set(key::Tags, Array::create({"a"}));
             m.library->set(QStringLiteral("an array, not a record"), Array::create({1, 2}));
         }},
        {"the container changes without the record",
         [](Model &m) {
             // These appends go to the lists directly and not through the `set` of the song or the
             // library. A saver that looked at changed records alone would write the old lists.
             m.library->dictionary(idOf(11))->array(key::Tags)->append("b");
             m.library->array(QStringLiteral("an array, not a record"))->append(3);
         }},
        {"playlists and searches change", [](Model &m) {
             // Playlists and searches are not part of what the saver adopts; they are passed along
             // with each request, so edits deep inside them have to show in the next file.
             m.playlists->dictionaryAt(0)->array(key::Tracks)->append(idOf(12));
             m.searches->dictionaryAt(0)->array(key::Tracks)->dictionaryAt(0)->set(key::Name, "x");
         }},
        {"many songs at once, across the runs they are kept in",
         [](Model &m) {
             // Songs removed by earlier steps, such as 9, and numbers from 300 up are not in the
             // library, hence the null check. Together the three loops change, add and remove
             // hundreds of songs within a single save.
             for (int n = 0; n < 400; n += 3)
                 m.library->dictionary(idOf(n)) ? m.library->dictionary(idOf(n))->set(key::Year, n) : void();
             for (int n = 400; n < 700; ++n)
                 m.library->set(idOf(n), song(idOf(n), n));
             for (int n = 20; n < 200; ++n)
                 m.library->remove(idOf(n));
         }},
        {"every song removed", [](Model &m) { m.library->clear(); }},
        {"the library filled in bulk", [](Model &m) {
             Dictionary::Storage songs;
             // Numbering the songs n + 1 gives each ID other contents than `modelOf` did, so texts
             // left over from before the clearing would show as a difference.
             for (int n = 0; n < 150; ++n)
                 songs.emplace_back(idOf(n), song(idOf(n), n + 1));
             m.library->insertMany(std::move(songs));
         }},
        {"the library replaced by another", [](Model &m) {
             // The shallow copy is a new container, so the saver is handed a library it did not
             // adopt. The removal is made on the copy alone.
             m.library = m.library->shallowCopy();
             m.library->remove(idOf(1));
         }},
    };
}

} // namespace

TEST_F(LibrarySongSavesTest, EverySaveWritesTheBytesOfTheWholeCopy)
{
    // One saver serves all the steps, so whatever it keeps between saves is tested across the
    // entire run and not just after a fresh load.
    LibrarySaver saver(libraryPath());
    Model model = loadedModel(modelOf(300), saver);
    for (const Step &step : changesOfARun()) {
        SCOPED_TRACE(step.what);
        step.change(model);
        saveAndCompare(saver, model);
    }
}

// Two saves asked for before the worker takes the first: the second holds the changes of both.
TEST_F(LibrarySongSavesTest, ChangesOfASaveStillWaitingAreKeptWhenANewerOneReplacesIt)
{
    LibrarySaver saver(libraryPath());
    Model model = loadedModel(modelOf(200), saver);
    // No wait inside the loop: how many of the 20 requests reach the disk depends on timing, but
    // the last file must hold all the play counts set for songs 0 to 19 and lack songs 100 to 119.
    for (int round = 0; round < 20; ++round) {
        model.library->dictionary(idOf(round))->set(key::PlayCount, 1000 + round);
        model.library->remove(idOf(100 + round));
        saver.requestLibrarySave(*model.searches, *model.playlists, model.library);
    }
    saver.waitForPendingSaves();
    EXPECT_EQ(plistOnDisk().toStdString(), expectedPlist(model).toStdString());
}

// A file that parses to the same library but is laid out otherwise (another writer, edited by
// hand) gives the texts as the writer would write them, or, where its songs cannot be told apart
// line by line, none; the first save then writes every song from the records, as before.
TEST_F(LibrarySongSavesTest, AFileLaidOutOtherwiseSavesTheBytesOfTheWholeCopy)
{
    const Model written = modelOf(50);
    struct Case {
        const char *what;
        std::function<QByteArray(QByteArray)> relayout;
        // Whether the saver can take the song texts from this layout. If so, the first change is
        // saved directly; if not, that save fails and asks for the whole library.
        bool songsTaken = false;
    };
    const std::vector<Case> cases = {
        {"no indentation", [](QByteArray plist) { return plist.replace('\t', ""); }},
        {"a comment between songs",
         [](QByteArray plist) { return plist.replace(QByteArray("\t\t<key>" + idOf(3).toLatin1()), QByteArray("<!-- x -->\t\t<key>" + idOf(3).toLatin1())); }},
        {"a text in CDATA",
         [](QByteArray plist) { return plist.replace("<string>Song 4</string>", "<string><![CDATA[Song 4]]></string>"); },
         true},
        {"what looks like a song inside CDATA",
         [](QByteArray plist) {
             // The CDATA text contains lines shaped exactly like a song's key line at the
             // library's indentation, so splitting by lines would find a song that the parser does
             // not.
             return plist.replace("<string>Song 4</string>",
                                  "<string><![CDATA[x\n\t\t<key>0</key>\n\t\t<string>y</string>\n]]></string>");
         }},
        {"escapes the writer does not use",
         [](QByteArray plist) { return plist.replace("<string>Song 4</string>", "<string>&#83;ong &#x34;</string>"); },
         true},
        {"a song twice, the later kept by the reader",
         [](QByteArray plist) {
             // The key line of song 0 is doubled with a string value in between. The first entry
             // holds "twin", the second the real record, so the parsed library is unchanged while
             // the lines hold two entries for one ID.
             const QByteArray first = "\t\t<key>" + idOf(0).toLatin1() + "</key>\n";
             return plist.replace(first, QByteArray(first + "\t\t<string>twin</string>\n" + first));
         }},
        {"songs out of order",
         [](QByteArray plist) {
             // Adding 1 skips the newline, so `a` and `b` are the starts of the first two song key
             // lines and the bytes between them are one complete song. It is cut out and put back
             // just before the library's closing tag, which makes the first song the last.
             const qsizetype a = plist.indexOf("\n\t\t<key>") + 1;
             const qsizetype b = plist.indexOf("\n\t\t<key>", a) + 1;
             const QByteArray firstSong = plist.mid(a, b - a);
             return plist.remove(a, b - a).replace(QByteArray("\t</dict>\n\t<key>Playlists"), QByteArray(firstSong + "\t</dict>\n\t<key>Playlists"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Atomic because the callback that counts may run on the worker while the test runs on its
        // own thread.
        std::atomic<int> wholeWanted = 0;
        // The worker is held in the report of an earlier save until the change below has been
        // asked for, so that the request reaches it before it has looked at the loaded list.
        std::promise<void> asked;
        // A shared_future can be copied, which the lambda needs to be stored in a std::function.
        // Once the promise is set, `wait` returns at once, so reports of later saves are not held
        // up.
        std::shared_future<void> release = asked.get_future().share();
        LibrarySaver saver(libraryPath(), [release](const QString &) { release.wait(); }, [&] { ++wholeWanted; });
        // The assertions that can leave the test stand before the first save request, so none of
        // them returns while the worker is waiting for `asked`.
        ASSERT_TRUE(writeFileAtomically(libraryPath(), encryptLibraryData(c.relayout(expectedPlist(written)))));
        LibraryLoadResult loaded = readLibraryFile(libraryPath());
        ASSERT_EQ(loaded.status, LibraryLoadResult::Loaded);
        Model model;
        model.library = loaded.root->dictionary(key::Library);
        model.playlists = loaded.root->array(key::Playlists);
        model.searches = loaded.root->array(key::RecentSearches);
        ASSERT_TRUE(model.library->dictionary(idOf(1)));
        // This is the earlier save whose report blocks the worker. It comes after the library has
        // been read, so the saver cannot touch the file before its relaid-out contents are loaded.
        saver.requestSave(Dictionary::create());
        saver.adoptLoadedLibrary(model.library, std::move(loaded.plist));
        model.library->dictionary(idOf(1))->set(key::PlayCount, 7);
        saver.requestLibrarySave(*model.searches, *model.playlists, model.library);
        // Must follow the request above; released sooner, the worker could look at the loaded list
        // before the change to song 1 was asked for.
        asked.set_value();
        saver.waitForPendingSaves();

        // A list not taken apart: the change was not written, and the whole library is asked for.
        EXPECT_EQ(wholeWanted, c.songsTaken ? 0 : 1);
        EXPECT_EQ(saver.lastFailure().isEmpty(), c.songsTaken);
        if (c.songsTaken) {
            EXPECT_EQ(plistOnDisk().toStdString(), expectedPlist(model).toStdString());
        }
        // With no further change to the model, this save must still bring the change to song 1 to
        // disk, including where the first attempt failed.
        saveAndCompare(saver, model);
        model.library->dictionary(idOf(2))->set(key::PlayCount, 8);
        saveAndCompare(saver, model);
        // The count has not grown: neither of the two later saves asked for the whole library
        // again.
        EXPECT_EQ(wholeWanted, c.songsTaken ? 0 : 1);
    }
}

// A save that fails leaves the old file; the change reaches the file with the next save, even
// when nothing changed in between.
TEST_F(LibrarySongSavesTest, AChangeWhoseSaveFailedIsWrittenByTheNextSave)
{
    QStringList failures;
    // Guards `failures`, which the saver's report callback fills while the test may be on another
    // thread. Both are declared before the saver and so outlive it.
    std::mutex mutex;
    LibrarySaver saver(libraryPath(), [&](const QString &failure) {
        std::lock_guard lock(mutex);
        failures.append(failure);
    });
    Model model = loadedModel(modelOf(100), saver);
    const QByteArray before = readAll(libraryPath());
    // The name alone is longer than the 4096 allowed below, so the save cannot fit whatever the
    // other songs take up.
    model.library->dictionary(idOf(3))->set(key::Name, QString(20000, QLatin1Char('x')));
    {
        // The limit ends with this block, so the wait has to stay inside it; otherwise the worker
        // might write after the limit is lifted and succeed.
        test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.isActive());
        saver.requestLibrarySave(*model.searches, *model.playlists, model.library);
        saver.waitForPendingSaves();
    }
    EXPECT_FALSE(saver.lastFailure().isEmpty());
    EXPECT_EQ(readAll(libraryPath()), before);
    // Hidden files are counted as well, so a temporary file left by the failed save would be
    // noticed.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    saveAndCompare(saver, model);
    std::lock_guard lock(mutex);
    // There is one report for each save, and an empty text stands for success: first the failure,
    // then the save that went through.
    ASSERT_EQ(failures.size(), 2);
    EXPECT_FALSE(failures[0].isEmpty());
    EXPECT_TRUE(failures[1].isEmpty());
}

// The texts kept for the songs against a plain sorted map, through changes of every kind and
// size: runs grow, split, empty and come back.
TEST(LibrarySongTexts, HoldWhatASortedMapOfTheSameChangesHolds)
{
    // The fixed seed makes each run draw the same changes, so a failing round can be repeated.
    std::mt19937 random(7);
    // Ordered by the store's own comparison, so joining the map's texts gives the order in which
    // the store should hand out its own.
    std::map<QString, QByteArray, decltype(&LibrarySongTexts::keyLess)> expected(&LibrarySongTexts::keyLess);
    LibrarySongTexts texts;
    // Numbers divisible by 17 get a non-ASCII first letter, 34 becoming "é34", so the key order is
    // also tested beyond plain digits.
    const auto keyOf = [](unsigned n) { return n % 17 == 0 ? QStringLiteral("é%1").arg(n) : QString::number(n); };
    for (int round = 0; round < 60; ++round) {
        std::map<QString, QByteArray, decltype(&LibrarySongTexts::keyLess)> batch(&LibrarySongTexts::keyLess);
        // Most rounds make up to 7 draws, every fifth up to 399, and round 30 makes 2000. Zero is
        // possible, so an empty batch is applied too.
        const int size = round == 30 ? 2000 : int(random() % (round % 5 == 0 ? 400 : 8));
        for (int i = 0; i < size; ++i) {
            const QString key = keyOf(random() % 3000);
            // Round 40 does nothing but remove. A removal may name a key that is not held, which
            // must leave the store as it was.
            const bool remove = round == 40 || random() % 4 == 0;
            // An empty text means removal, so a stored text must not be empty; the round number
            // and colon see to that. Key 35 in round 3 gives "3:35" and up to 49 x. A key drawn
            // twice keeps its last text, so the batch is sorted and free of duplicates.
            batch[key] = remove ? QByteArray() : QByteArray::number(round) + ':' + key.toUtf8() + QByteArray(int(random() % 50), 'x');
        }
        std::vector<LibrarySongTexts::Change> changes(batch.begin(), batch.end());
        texts.apply(changes);
        for (const auto &[key, text] : batch) {
            if (text.isEmpty())
                expected.erase(key);
            else
                expected[key] = text;
        }
        QByteArray all;
        texts.forEachText([&](const QByteArray &text) {
            all += text;
            return true;
        });
        QByteArray want;
        for (const auto &[key, text] : expected)
            want += text;
        ASSERT_EQ(all, want) << "round " << round;
        ASSERT_EQ(texts.count(), qsizetype(expected.size())) << "round " << round;
    }
}

TEST(LibraryEncipherer, PiecesOfAnySizeGiveTheFileOfTheWholeList)
{
    std::mt19937 random(3);
    const qsizetype piece = 256 * 1024;
    // The lengths lie on and next to the edges of a 16-byte block and of a 256 KiB piece, where
    // padding and hand-over change.
    for (const qsizetype length : {qsizetype(0), qsizetype(1), qsizetype(15), qsizetype(16), qsizetype(17), piece - 1,
                                   piece, piece + 1, 3 * piece + 100}) {
        SCOPED_TRACE(length);
        QByteArray plist(length, Qt::Uninitialized);
        for (char &byte : plist)
            byte = char(random());
        QByteArray file;
        LibraryEncipherer encipherer([&](const char *bytes, qsizetype size) {
            EXPECT_EQ(size % 16, 0);
            file.append(bytes, size);
            return true;
        });
        for (qsizetype at = 0; at < length;) {
            // The size taken may be 0, so empty additions are covered as well. For length 0 the
            // loop does not run and `finish` alone has to produce a valid file.
            const qsizetype take = std::min(length - at, qsizetype(random() % 70000));
            ASSERT_TRUE(encipherer.add(plist.constData() + at, take));
            at += take;
        }
        ASSERT_TRUE(encipherer.finish());
        // Integer division makes the size step up at full blocks: 0 and 15 bytes give 48, 16 and
        // 17 give 64. A length that is a multiple of 16 still gets one more block.
        EXPECT_EQ(file.size(), 16 * (length / 16 + 3));
        const std::optional<QByteArray> back = decryptLibraryData(file);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, plist);
    }
}

TEST(LibraryEncipherer, StopsAtTheFirstPieceItCannotHandOn)
{
    int calls = 0;
    // The vector and the first piece are taken, the second piece is refused.
    LibraryEncipherer encipherer([&](const char *, qsizetype) { return ++calls < 3; });
    const QByteArray piece(256 * 1024, 'x');
    EXPECT_TRUE(encipherer.add(piece));
    EXPECT_FALSE(encipherer.add(piece));
    EXPECT_FALSE(encipherer.add(piece));
    EXPECT_FALSE(encipherer.finish());
    // The count stays at the refused call: neither the further `add` nor `finish` tries to hand
    // anything on after a refusal.
    EXPECT_EQ(calls, 3);
}

// What the main thread hands over for each kind of change: the songs it touched alone, or the
// whole library where the change cannot be told song by song.
TEST(LibraryChangeTracker, TellsTheSongsAChangeTouchedAndTheWholeLibraryOnlyWhereItMust)
{
    struct Case {
        const char *what;
        std::function<void(Dictionary &)> change;
        bool whole;
        // Compared as a list, so the order counts as well: the entries stand in key order,
        // ignoring the "-".
        QStringList songs; // with "-" before a song that is gone
    };
    const QString a = idOf(1), b = idOf(2), fresh = QStringLiteral("FRESH");
    const std::vector<Case> cases = {
        {"nothing", [](Dictionary &) {}, false, {}},
        {"a key of a record", [&](Dictionary &l) { l.dictionary(a)->set(key::Name, "x"); }, false, {a}},
        {"two keys of a record", [&](Dictionary &l) {
             l.dictionary(a)->set(key::Name, "x");
             l.dictionary(a)->remove(key::Year);
         }, false, {a}},
        {"a song added", [&](Dictionary &l) { l.set(fresh, song(fresh, 1)); }, false, {fresh}},
        {"a song removed", [&](Dictionary &l) { l.remove(b); }, false, {QLatin1Char('-') + b}},
        {"songs added in bulk, as an import does",
         [&](Dictionary &l) { l.insertMany({{fresh, song(fresh, 1)}, {QStringLiteral("ZZ"), song(QStringLiteral("ZZ"), 2)}}); },
         false, {fresh, QStringLiteral("ZZ")}},
        {"a record removed, then changed", [&](Dictionary &l) {
             const DictionaryPtr gone = l.dictionary(b);
             l.remove(b);
             gone->set(key::Name, "x");
         }, false, {QLatin1Char('-') + b}},
        {"a record with a list inside", [&](Dictionary &l) { l.dictionary(a)->set(key::Tags, Array::create()); }, false, {a}},
        {"every song removed", [](Dictionary &l) { l.clear(); }, true, {}},
        {"a record moved to another key, then changed", [&](Dictionary &l) {
             // The record keeps its old ID while it is stored under the new key. Both keys must be
             // told, one as gone and one with its text.
             const DictionaryPtr moved = l.dictionary(a);
             l.remove(a);
             l.set(fresh, moved);
             moved->set(key::Name, "x");
         }, false, {QLatin1Char('-') + a, fresh}},
        {"a record's ID rewritten, so that it is no longer found under it",
         [&](Dictionary &l) { l.dictionary(a)->set(key::ID, "elsewhere"); }, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Model model = modelOf(5);
        LibraryChangeTracker tracker;
        tracker.adopt(model.library);
        c.change(*model.library);
        const LibraryChangeTracker::Changes changes = tracker.takeChanges(model.library);
        EXPECT_EQ(changes.whole, c.whole);
        if (c.whole) {
            // A whole hand-over carries every song still in the library, which is none at all
            // after `clear`. The case's own song list is not looked at here.
            EXPECT_EQ(qsizetype(changes.songs.size()), model.library->size());
            continue;
        }
        QStringList told;
        for (const auto &[id, text] : changes.songs) {
            // An empty text is how the tracker marks a song that is gone; any other text must
            // equal what the single-song writer gives for the current record.
            told.append(text.isEmpty() ? QLatin1Char('-') + id : id);
            if (!text.isEmpty()) {
                EXPECT_EQ(text, librarySongText(id, model.library->value(id)));
            }
        }
        EXPECT_EQ(told, c.songs);
        // Told once: the next save hands over nothing, but a song holding a list, every time.
        const LibraryChangeTracker::Changes next = tracker.takeChanges(model.library);
        EXPECT_FALSE(next.whole);
        // The exception is recognised by the case's title, so rewording that title also changes
        // what is expected here.
        EXPECT_EQ(next.songs.size(), std::string(c.what) == "a record with a list inside" ? 1u : 0u);
    }
}

TEST(LibraryChangeTracker, AnotherLibraryHandedInIsWrittenWholeAndTheOldOneNoLongerWatched)
{
    const Model first = modelOf(3);
    const Model second = modelOf(4);
    LibraryChangeTracker tracker;
    tracker.adopt(first.library);
    // Passing a library other than the adopted one makes the tracker switch to it, without a
    // separate call to `adopt`.
    EXPECT_TRUE(tracker.takeChanges(second.library).whole);
    EXPECT_EQ(first.library->observer(), nullptr);
    // The songs must be released along with their container, or a change to an old record would
    // still reach the tracker.
    EXPECT_EQ(first.library->dictionary(idOf(0))->observer(), nullptr);
    first.library->dictionary(idOf(0))->set(key::Name, "x");
    // The second library was handed over whole just before and has not changed since, so any song
    // listed here would come from the old library.
    EXPECT_TRUE(tracker.takeChanges(second.library).songs.empty());
}
