/*
 * Exercises PWDataManager and the two models behind its tables: how a source, a filter and a
 * browser selection turn stored records into numbered rows, and how three table views show them.
 * The first fixture tests work mostly on the data, the next group checks cell text and sorting
 * without a manager, and the last drives real widgets through selections, resizing, mouse events
 * and grabbed pixels. Data goes in through setters such as setLibrary; then setSource and, for
 * playlists and searches, setCurrentPlaylistIndex bring up the rows that items() returns. The
 * fixture tests share one library file and one set of user defaults, so column layouts and the
 * library folder are cleared around each test.
 */
#include "PWDataManager.h"

#include "BrowserListModel.h"
#include "LibraryFile.h"
#include "RecordKeys.h"
#include "TestDataManagerDelegate.h"
#include "TrackTableModel.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace tunelo;
using tunelo::test::TestDataManagerDelegate;

namespace {

// The ID is written after the fields, so it wins over an ID passed among them. An empty field list
// gives a record holding nothing but its ID, which the sort test starts from.
DictionaryPtr song(const QString &id, std::initializer_list<std::pair<const QString, Value>> fields)
{
    DictionaryPtr record = Dictionary::create(fields);
    record->set(key::ID, id);
    return record;
}

// The name is derived from the ID, so song 4 is called "Song 4"; the cascade test uses this to
// recognise a row by its Name cell.
DictionaryPtr song(const QString &id, const QString &artist, const QString &album)
{
    return song(id, {{key::Name, QString(QStringLiteral("Song ") + id)}, {key::Artist, artist}, {key::Album, album}});
}

// Builds the shape that setLibrary and setTophot are given: records keyed by their own ID. Two
// records with one ID would end up as one entry, so the IDs within a call must differ.
DictionaryPtr songsByID(std::initializer_list<DictionaryPtr> songs)
{
    auto dictionary = Dictionary::create();
    for (const DictionaryPtr &record : songs)
        dictionary->set(record->string(key::ID), record);
    return dictionary;
}

// Serves playlists and searches alike, but their tracks differ: a playlist is given ID strings
// that are looked up in the library, a search the song records themselves.
DictionaryPtr list(int id, const QString &name, ArrayPtr tracks)
{
    return Dictionary::create({{key::ID, id}, {key::Kind, 0}, {key::Name, name}, {key::Tracks, std::move(tracks)}});
}

// Reduces rows to their IDs in row order, so one comparison checks both which songs are there and
// their sequence. A row must be a dictionary, since the result of toDictionary() is used at once.
QStringList ids(const ArrayPtr &rows)
{
    QStringList out;
    for (const Value &row : *rows)
        out << row.toDictionary()->string(key::ID);
    return out;
}

// Keeps an empty literal as an entry of its own, which the browser lists need: a song with an
// empty album yields an empty name, not a missing one.
QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList out;
    for (const char *text : texts)
        out << QString::fromUtf8(text);
    return out;
}

// Selects one row the way a click does: the row becomes the current and only selected one.
void selectRow(QTableView *table, int row)
{
    table->selectionModel()->setCurrentIndex(table->model()->index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// A double click reaches a widget as a click and then the double-click event.
void doubleClick(QWidget *widget, QPoint at)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
}

// Gives the logical column number, which stays the same when the user drags columns about. Header
// calls that work on visual positions, such as moveSection, need it passed through visualIndex()
// first.
int column(const QString &identifier)
{
    return TrackTableModel::columnForIdentifier(identifier);
}

// Layouts are stored per list, so they are found by their common prefix instead of by a known set
// of list IDs. Defaults under other names stay.
void removeColumnLayouts()
{
    for (const QString &stored : UserDefaults::standard().storedKeys())
        if (stored.startsWith(QStringLiteral("TrackTableColumns")))
            UserDefaults::standard().removeObjectForKey(stored);
}

// Gives each test a manager that starts without a library file or stored column layouts, and a
// delegate that records the calls made to it. The manager has no tables at first; a test that
// needs them asks for the view.
class PWDataManagerTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both removals come before the manager is built, so it cannot pick up what an earlier
        // test left. The whole folder around the library file goes, not just the file.
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        removeColumnLayouts();
        // The callback captures the fixture and counts its runs there, so the fixture must outlive
        // the manager; it does, as the manager is its member.
        manager = std::make_unique<PWDataManager>(QStringLiteral("TableView"), [this] { welcomeRuns++; });
        manager->setDelegate(&owner);
    }

    void TearDown() override
    {
        // The manager goes first, so it no longer exists when its files and layouts are removed
        // and cannot write them again afterwards.
        manager.reset();
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        removeColumnLayouts();
    }

    // The view at a known size, shown, as the window would hold it.
    QWidget *shownView(int width = 900, int height = 400)
    {
        QWidget *view = manager->view();
        view->resize(width, height);
        view->show();
        // This has to be an EXPECT: a GoogleTest ASSERT returns without a value and so compiles
        // only in functions returning void. A view that is not exposed in time fails the test but
        // is still returned.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
        return view;
    }

    int welcomeRuns = 0;
    // Declared before the manager and therefore destroyed after it, so the pointer given to
    // setDelegate() stays valid for the manager's whole life.
    TestDataManagerDelegate owner;
    std::unique_ptr<PWDataManager> manager;
};

} // namespace

// --- The model side, without the view

TEST_F(PWDataManagerTableTest, AnEmptyLibraryShowsOnlyTheAllRows)
{
    // SetUp removed the library file before building the manager, and the welcome callback has
    // already run, once, when the constructor returns.
    EXPECT_EQ(welcomeRuns, 1);
    EXPECT_FALSE(manager->sourceHasBrowser()) << "no source chosen yet";
    manager->setSource(PWSourceLibrary);
    EXPECT_TRUE(manager->sourceHasBrowser());
    EXPECT_EQ(manager->allArtists(), strings({"All (0 Artists)"}));
    EXPECT_EQ(manager->allAlbums(), strings({"All (0 Albums)"}));
    EXPECT_TRUE(manager->items()->isEmpty());
    EXPECT_EQ(manager->currentUID(), PWSourceLibrary);
    EXPECT_TRUE(owner.calls.contains(QStringLiteral("updateURLField")));
    // The path holds the artist row, the album row and the track row, in that order, with -1 for a
    // table that does not exist or has no selection.
    EXPECT_EQ(manager->currentIndexPath(), (QList<int>{-1, -1, -1})) << "no tables yet";
    EXPECT_EQ(manager->playlistsTableView(), nullptr);

    // The same once the view exists: its lists show the rows, and "All" is chosen.
    manager->view();
    EXPECT_EQ(manager->artistsTableView()->model()->rowCount(), 1);
    EXPECT_EQ(manager->artistsTableView()->model()->index(0, 0).data().toString(), QStringLiteral("All (0 Artists)"));
    EXPECT_EQ(manager->albumsTableView()->model()->index(0, 0).data().toString(), QStringLiteral("All (0 Albums)"));
    EXPECT_EQ(manager->playlistsTableView()->model()->rowCount(), 0);
    // The two browser lists fall back to row 0, the "All" row, while the tracks table has no such
    // default and stays at -1.
    EXPECT_EQ(manager->currentIndexPath(), (QList<int>{0, 0, -1}));
}

// Eight songs give six artists and six albums. Abba has two songs but counts once, and song 08
// adds no name because it lacks both keys. An album that is present but empty, as in song 07, does
// count, and "Alpha" and "alpha" are two albums.
TEST_F(PWDataManagerTableTest, BrowserListsOrderArtistsByTheRuleAndAlbumsPlainly)
{
    manager->setLibrary(songsByID({
        song(QStringLiteral("01"), QStringLiteral("the Who"), QStringLiteral("beta")),
        song(QStringLiteral("02"), QStringLiteral("Abba"), QStringLiteral("Alpha")),
        song(QStringLiteral("03"), QStringLiteral("Theory"), QStringLiteral("The End")),
        song(QStringLiteral("04"), QStringLiteral("The Beatles"), QStringLiteral("Zulu")),
        song(QStringLiteral("05"), QStringLiteral("the "), QStringLiteral("alpha")),
        song(QStringLiteral("06"), QStringLiteral("beck"), QStringLiteral("Alpha")),
        song(QStringLiteral("07"), QStringLiteral("Abba"), QStringLiteral("")),
        song(QStringLiteral("08"), {{key::Name, QStringLiteral("no artist, no album")}}),
    }));
    // With the article dropped and case ignored, the artists compare as "", "abba", "beatles",
    // "beck", "theory" and "who", which is the order expected below.
    manager->setSource(PWSourceLibrary);
    // "the " alone sorts as an empty name; "Theory" keeps its first letters; case is ignored.
    EXPECT_EQ(manager->allArtists(),
              strings({"All (6 Artists)", "the ", "Abba", "The Beatles", "beck", "Theory", "the Who"}));
    // Character order: capitals first, no article rule; an empty album is a row of its own.
    EXPECT_EQ(manager->allAlbums(), strings({"All (6 Albums)", "", "Alpha", "The End", "Zulu", "alpha", "beta"}));
    EXPECT_EQ(manager->items()->size(), 8) << "a song without artist or album is still under All";

    // The models are tried on their own here, with an empty name in row 1. The "Unknown" text is
    // for display alone: NameRole still returns the empty string, so code that matches songs by
    // name can read the real value.
    BrowserListModel artists(BrowserListModel::Artists);
    BrowserListModel albums(BrowserListModel::Albums);
    artists.setNames(strings({"All", ""}));
    albums.setNames(strings({"All", ""}));
    EXPECT_EQ(artists.index(1).data().toString(), QStringLiteral("Unknown Artist"));
    EXPECT_EQ(albums.index(1).data().toString(), QStringLiteral("Unknown Album"));
    EXPECT_EQ(albums.index(1).data(BrowserListModel::NameRole).toString(), QString());
}

TEST_F(PWDataManagerTableTest, TheFilterDecidesRowsAndBrowserNames)
{
    manager->setLibrary(songsByID({
        song(QStringLiteral("a"), {{key::Artist, QStringLiteral("A")}, {key::Album, QStringLiteral("X")},
                                   {key::Favorite, true}, {key::Downloaded, true},
                                   {key::Location, QStringLiteral("http://example.com/a.mp3")}}),
        song(QStringLiteral("b"), {{key::Artist, QStringLiteral("B")}, {key::Album, QStringLiteral("Y")},
                                   {key::Favorite, false}, {key::Location, QStringLiteral("file:///music/b.mp3")}}),
        song(QStringLiteral("c"), {{key::Artist, QStringLiteral("C")}, {key::Album, QStringLiteral("Z")},
                                   {key::Location, QStringLiteral("http://example.com/file://c.mp3")}}),
        song(QStringLiteral("d"), {{key::Artist, QStringLiteral("A")}, {key::Album, QStringLiteral("Y")},
                                   {key::Favorite, true}, {key::Location, QStringLiteral("file:///music/d.mp3")}}),
    }));
    struct Case {
        int filter;
        QStringList rows, artists, albums;
    };
    // The names and their counts come from the rows that pass the filter. The imported files b and
    // d, for instance, have the artists B and A but share album Y, which gives two artists and one
    // album.
    const Case cases[] = {
        {PWFilterAllMusic, strings({"a", "b", "c", "d"}), strings({"All (3 Artists)", "A", "B", "C"}),
         strings({"All (3 Albums)", "X", "Y", "Z"})},
        {PWFilterDownloads, strings({"a"}), strings({"All (1 Artists)", "A"}), strings({"All (1 Albums)", "X"})},
        {PWFilterImportedFiles, strings({"b", "d"}), strings({"All (2 Artists)", "A", "B"}),
         strings({"All (1 Albums)", "Y"})},
        // B's album Y is listed because the favourite d has it too; B itself is not.
        {PWFilterFavorites, strings({"a", "d"}), strings({"All (1 Artists)", "A"}),
         strings({"All (2 Albums)", "X", "Y"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        // The filter is set before the source, so the lists checked below are built with the new
        // filter in place, even though the source itself is the same in each round.
        manager->setCurrentFilterType(c.filter);
        manager->setSource(PWSourceLibrary);
        EXPECT_EQ(ids(manager->items()), c.rows);
        EXPECT_EQ(manager->allArtists(), c.artists);
        EXPECT_EQ(manager->allAlbums(), c.albums);
    }
}

// The row numbers are written into copies, so showing What's Hot leaves its stored records without
// an Index. In the record the numbers start at 0; the cells add one for display.
TEST_F(PWDataManagerTableTest, RowsAreNumberedCopiesOfTheContainer)
{
    const DictionaryPtr original = song(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("X"));
    manager->setTophot(songsByID({original, song(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("Y"))}));
    manager->setSource(PWSourceTopHot);
    const ArrayPtr rows = manager->items();
    ASSERT_EQ(rows->size(), 2);
    // Compares the pointers, not the contents: the row must be another object than the stored
    // record.
    EXPECT_NE(rows->dictionaryAt(0), original);
    EXPECT_EQ(rows->dictionaryAt(0)->integer(key::Index, -1), 0);
    EXPECT_EQ(rows->dictionaryAt(1)->integer(key::Index, -1), 1);
    EXPECT_FALSE(original->contains(key::Index));

    // The container shown is the one held now, also when it was replaced after the switch.
    manager->setTophot(songsByID({song(QStringLiteral("z"), QStringLiteral("Z"), QStringLiteral("Q"))}));
    // No setSource() comes between the replacement and this call, so the reload has to fetch the
    // container again; one remembered from the switch would still give songs a and b.
    manager->reloadData();
    EXPECT_EQ(ids(manager->items()), strings({"z"}));
    EXPECT_EQ(manager->allArtists(), strings({"All (1 Artists)", "Z"}));
}

// Here the rows are the library's records themselves, so numbering them writes into shared
// objects. The track list a, gone, b, a becomes the rows a, b, a: b gets 1, while a first gets 0
// and then 2.
TEST_F(PWDataManagerTableTest, APlaylistShowsTheLibrarysOwnRecordsNumberedByPosition)
{
    const DictionaryPtr a = song(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("X"));
    const DictionaryPtr b = song(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("Y"));
    manager->setLibrary(songsByID({a, b}));
    manager->setPlaylists(Array::create({
        list(100, QStringLiteral("Mix"), Array::fromStrings(strings({"a", "gone", "b", "a"}))),
    }));
    // Connected before the first write of the index, so that the checks below can account for each
    // of the three writes. Each signal carries the new index first and the previous one second.
    QSignalSpy observed(manager.get(), &PWDataManager::currentPlaylistIndexChanged);

    manager->setSource(PWSourcePlaylists);
    EXPECT_FALSE(manager->sourceHasBrowser());
    manager->setCurrentPlaylistIndex(0);
    EXPECT_EQ(manager->currentUID(), 100);
    EXPECT_EQ(manager->currentName(), QStringLiteral("Mix"));
    const ArrayPtr rows = manager->items();
    ASSERT_EQ(rows->size(), 3) << "an ID without a library record is skipped";
    EXPECT_EQ(rows->dictionaryAt(0), a);
    EXPECT_EQ(rows->dictionaryAt(2), a) << "the same record object twice";
    EXPECT_EQ(rows->dictionaryAt(1), b);
    EXPECT_EQ(a->integer(key::Index, -1), 2) << "the later position wins; the missing song closes up";
    EXPECT_EQ(b->integer(key::Index, -1), 1);
    // The cells number the rows from the top whatever the record holds.
    EXPECT_EQ(TrackTableModel::cellText(*a, key::Index, 0), QStringLiteral("1"));
    // Switching the source and then choosing the list have together told the delegate once, not
    // twice.
    EXPECT_EQ(owner.calls.count(QStringLiteral("updateURLField")), 1);

    // Every write loads the list again, also of the same value.
    manager->library()->remove(QStringLiteral("b"));
    // Song b was taken straight out of the library dictionary, so writing index 0 again is what
    // brings the change into the rows. The track list now resolves to a, a, which leaves a with
    // the number 1.
    manager->setCurrentPlaylistIndex(0);
    EXPECT_EQ(ids(manager->items()), strings({"a", "a"}));
    EXPECT_EQ(a->integer(key::Index, -1), 1);
    // -1 is no list: the rows stay.
    manager->setCurrentPlaylistIndex(-1);
    EXPECT_EQ(manager->items()->size(), 2);
    ASSERT_EQ(observed.size(), 3);
    EXPECT_EQ(observed.at(0), (QList<QVariant>{0, -1}));
    EXPECT_EQ(observed.at(1), (QList<QVariant>{0, 0}));
    EXPECT_EQ(observed.at(2), (QList<QVariant>{-1, 0}));

    // Redrawing a playlist does not rebuild it.
    const ArrayPtr before = manager->items();
    manager->reloadData();
    EXPECT_EQ(manager->items(), before);

    // The numbers reach the library file with the records.
    manager->saveLibrary();
    // The wait has to come before the file is read, or a save still under way could be missed. The
    // number found there, 1, is the last position that song a was given.
    manager->waitForPendingSaves();
    const LibraryLoadResult saved = readLibraryFile(PWDataManager::libraryFilePath());
    ASSERT_EQ(saved.status, LibraryLoadResult::Loaded);
    EXPECT_EQ(saved.root->dictionary(key::Library)->dictionary(QStringLiteral("a"))->integer(key::Index, -1), 1);
}

// A search carries whole track records, so it needs no entries in the library, which stays empty
// here. Its rows are copies, as for What's Hot and unlike a playlist's, and the stored tracks get
// no Index.
TEST_F(PWDataManagerTableTest, ARecentSearchShowsNumberedCopiesOfItsTracks)
{
    const ArrayPtr tracks = Array::create({song(QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("1")),
                                           song(QStringLiteral("y"), QStringLiteral("Y"), QStringLiteral("2"))});
    manager->setSearches(Array::create({list(200, QStringLiteral("rock, pop"), tracks)}));
    manager->setSource(PWSourceRecentSearches);
    manager->setCurrentPlaylistIndex(0);
    const ArrayPtr rows = manager->items();
    ASSERT_EQ(ids(rows), strings({"x", "y"}));
    EXPECT_NE(rows->dictionaryAt(0), tracks->dictionaryAt(0));
    EXPECT_EQ(rows->dictionaryAt(1)->integer(key::Index, -1), 1);
    EXPECT_FALSE(tracks->dictionaryAt(1)->contains(key::Index));
    EXPECT_EQ(manager->currentUID(), 200);
    EXPECT_TRUE(manager->library()->isEmpty());

    // A position with no list there shows an empty list, not the rows of the one before.
    manager->setCurrentPlaylistIndex(7);
    // A position past the end is handled differently from -1: the playlist test shows that -1
    // leaves the previous rows in place, while position 7 clears them.
    EXPECT_TRUE(manager->items()->isEmpty());
    EXPECT_EQ(manager->currentPlaylist(), nullptr);
}

// The current type and the current container are kept apart. A type that brings no container of
// its own is still remembered as the current type, while currentSource() goes on answering with
// the container chosen before.
TEST_F(PWDataManagerTableTest, SourcesAndWhatTheyKeep)
{
    manager->setSource(PWSourceLibrary);
    const Value library = manager->currentSource();
    for (int ignored : {int(PWSourceNowPlaying), int(PWSourceSeparator), 42}) {
        manager->setSource(ignored);
        EXPECT_EQ(manager->currentSourceType(), ignored);
        EXPECT_EQ(manager->currentSource().toDictionary(), library.toDictionary()) << "the container stays";
    }
    // Going through 0 to 7 also checks that the sources other than these two answer no.
    for (int type = 0; type <= 7; ++type)
        EXPECT_EQ(manager->sourceIsContinuos(type), type == PWSourceLibrary || type == PWSourcePlaylists) << type;
}

// The IDs overlap on purpose: "112" ends in "12", and so does the unrelated key "Volume12".
// Matching by suffix or by substring would remove too much.
TEST_F(PWDataManagerTableTest, RemovingAListsLayoutTouchesOnlyThatList)
{
    UserDefaults &defaults = UserDefaults::standard();
    for (const char *uid : {"12", "112", "5"})
        defaults.setObject(PWDataManager::columnLayoutKey(QString::fromLatin1(uid)), QByteArray("layout"));
    defaults.setString(QStringLiteral("Volume12"), QStringLiteral("kept"));

    manager->removeAutosaveForTableColumnWithUID(QStringLiteral("12"));
    EXPECT_FALSE(defaults.contains(PWDataManager::columnLayoutKey(QStringLiteral("12"))));
    EXPECT_TRUE(defaults.contains(PWDataManager::columnLayoutKey(QStringLiteral("112"))));
    EXPECT_TRUE(defaults.contains(PWDataManager::columnLayoutKey(QStringLiteral("5"))));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("Volume12")), QStringLiteral("kept"));
    // This key does not start with the column-layout prefix, so neither SetUp nor TearDown would
    // clear it; the test has to do so itself.
    defaults.removeObjectForKey(QStringLiteral("Volume12"));
}

// --- Cells and sorting

TEST(PWDataManagerTableCells, ShowTheRecordsValuesByColumn)
{
    // Stored in UTC but shown in local time. The expected text below goes through the same
    // conversion and locale, so the test does not depend on the machine's settings.
    const QDateTime found(QDate(2009, 3, 14), QTime(15, 9), Qt::UTC);
    // The stored Index of 41 must not show up, because the cell text comes from the row: row 0
    // reads "1" and row 9 reads "10". Familiarity is a stored zero and reads "0%", unlike a figure
    // that is absent, which reads as empty text.
    const DictionaryPtr full = song(QStringLiteral("f"), {{key::Name, QStringLiteral("Song")},
                                                          {key::Artist, QStringLiteral("Air")},
                                                          {key::Album, QStringLiteral("Moon")},
                                                          {key::Duration, 215},
                                                          {key::Hotness, 87},
                                                          {key::Familiarity, 0},
                                                          {key::PlayCount, 3},
                                                          {key::FoundDate, found},
                                                          {key::Favorite, true},
                                                          {key::Index, 41}});
    // The artist is present but a null string, and the album key is missing altogether; both must
    // read as unknown. Missing lengths, figures and dates give empty text instead.
    const DictionaryPtr bare = song(QStringLiteral("b"), {{key::Artist, QString()}});
    struct Case {
        DictionaryPtr record;
        QString column;
        int row;
        QString text;
    };
    // A length of 215 seconds is 3 × 60 + 35, hence "03:35", and 215.9 just loses its fraction.
    // The largest qint64, 9223372036854775807 seconds, divided by 86400 comes to about
    // 106751991167300.6 days. The values 1e300 and minus infinity lie outside that type, where a
    // plain C++ conversion is undefined, so they have to be held to the ends of its range.
    const Case cases[] = {
        {full, key::Index, 0, QStringLiteral("1")},
        {full, key::Index, 9, QStringLiteral("10")},
        {full, key::Duration, 0, QStringLiteral("03:35")},
        {full, key::Hotness, 0, QStringLiteral("87%")},
        {full, key::Familiarity, 0, QStringLiteral("0%")},
        {full, key::PlayCount, 0, QStringLiteral("3")},
        {full, key::Artist, 0, QStringLiteral("Air")},
        {full, key::FoundDate, 0, QLocale().toString(found.toLocalTime(), QLocale::ShortFormat)},
        {full, key::Favorite, 0, QString()},
        {bare, key::Duration, 0, QString()},
        // Lengths read from a file or an import as they come: the longest reads as the longest.
        {song(QStringLiteral("l"), {{key::Duration, std::numeric_limits<qint64>::max()}}), key::Duration, 0,
         QStringLiteral("106751991167300.6 days")},
        {song(QStringLiteral("r"), {{key::Duration, 1e300}}), key::Duration, 0, QStringLiteral("106751991167300.6 days")},
        {song(QStringLiteral("i"), {{key::Duration, -std::numeric_limits<double>::infinity()}}), key::Duration, 0,
         QStringLiteral("-106751991167300.6 days")},
        {song(QStringLiteral("f"), {{key::Duration, 215.9}}), key::Duration, 0, QStringLiteral("03:35")},
        {song(QStringLiteral("t"), {{key::Duration, QStringLiteral("215")}}), key::Duration, 0, QStringLiteral("03:35")},
        {bare, key::Hotness, 0, QString()},
        {bare, key::Artist, 0, QStringLiteral("Unknown Artist")},
        {bare, key::Album, 0, QStringLiteral("Unknown Album")},
        {bare, key::PlayDate, 0, QString()},
        {bare, key::ID, 0, QStringLiteral("b")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TrackTableModel::cellText(*c.record, c.column, c.row), c.text) << c.column.toStdString();

    // A model built with nullptr still answers for its columns, which is enough for reading
    // headers. Identifier and title are separate: Favorite has an identifier to be found by, but
    // an empty title.
    TrackTableModel model(nullptr);
    QStringList identifiers;
    for (int section = 0; section < model.columnCount(); ++section)
        identifiers << model.headerData(section, Qt::Horizontal, TrackTableModel::IdentifierRole).toString();
    EXPECT_EQ(identifiers, strings({"Index", "Favorite", "Playing", "Name", "Artist", "Album", "Duration", "Genre",
                                    "Hotness", "Familiarity", "Found Date", "Play Count", "Play Date", "DL",
                                    "Progress"}));
    EXPECT_EQ(model.headerData(column(key::Favorite), Qt::Horizontal).toString(), QString());
    EXPECT_EQ(model.headerData(column(key::Name), Qt::Horizontal).toString(), QStringLiteral("Name"));
}

// Each case puts its values into the Name field of rows whose IDs are their starting positions, so
// the IDs after the sort spell out how the rows were moved.
TEST(PWDataManagerTableSort, ComparesValuesByTypeAndKeepsTiesInOrder)
{
    const QDateTime early(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    struct Case {
        const char *what;
        std::vector<Value> values; // one per row, in row order; a null value is no key
        bool ascending;
        QStringList order;         // the rows' positions after the sort
    };
    // In the first case true counts as 1, so 10, 2, 2.5, true comes out as rows 3, 1, 2, 0. In the
    // last case 1, 3, 1, 3 must give 1, 3, 0, 2; turning the ascending result 0, 2, 1, 3 back to
    // front would give 3, 1, 2, 0 and swap the ties.
    const Case cases[] = {
        {"numbers by value, integers, reals and Booleans together", {Value(10), Value(2), Value(2.5), Value(true)},
         true, strings({"3", "1", "2", "0"})},
        {"strings ignoring case", {Value("banana"), Value("Apple"), Value("cherry"), Value("apple")}, true,
         strings({"1", "3", "0", "2"})},
        {"dates by time", {Value(early.addDays(2)), Value(early), Value(early.addSecs(1))}, true,
         strings({"1", "2", "0"})},
        {"absent first, then numbers, strings, dates", {Value(early), Value("a"), Value(), Value(1)}, true,
         strings({"2", "3", "1", "0"})},
        {"descending reverses, ties keep their order", {Value(1), Value(3), Value(1), Value(3)}, false,
         strings({"1", "3", "0", "2"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Array rows;
        for (size_t i = 0; i < c.values.size(); ++i) {
            DictionaryPtr row = song(QString::number(i), {});
            row->set(key::Name, c.values[i]);
            rows.append(row);
        }
        TrackTableModel::sortRecords(rows, {{key::Name, c.ascending}});
        // The sort works in place on a plain Array, while ids() takes a shared pointer, hence the
        // copy.
        EXPECT_EQ(ids(std::make_shared<Array>(rows)), c.order);
    }

    // A second key orders what the first leaves equal.
    Array rows;
    rows.append(song(QStringLiteral("0"), {{key::Artist, QStringLiteral("B")}, {key::Name, QStringLiteral("x")}}));
    rows.append(song(QStringLiteral("1"), {{key::Artist, QStringLiteral("A")}, {key::Name, QStringLiteral("y")}}));
    rows.append(song(QStringLiteral("2"), {{key::Artist, QStringLiteral("B")}, {key::Name, QStringLiteral("z")}}));
    // Artist ascending puts row 1, with "A", first. The two "B" rows are then settled by Name
    // descending, "z" before "x", so row 2 comes before row 0.
    TrackTableModel::sortRecords(rows, {{key::Artist, true}, {key::Name, false}});
    EXPECT_EQ(ids(std::make_shared<Array>(rows)), strings({"1", "2", "0"}));
}

// --- The view

TEST_F(PWDataManagerTableTest, TheBrowserCascadesThroughSelections)
{
    // An artist choice narrows both the albums and the tracks, an album choice only the tracks.
    // Gold is an album of both artists, so it can tell a choice under "All" from a choice under
    // one artist.
    manager->setLibrary(songsByID({
        song(QStringLiteral("1"), QStringLiteral("Abba"), QStringLiteral("Gold")),
        song(QStringLiteral("2"), QStringLiteral("Abba"), QStringLiteral("Arrival")),
        song(QStringLiteral("3"), QStringLiteral("Queen"), QStringLiteral("Gold")),
        song(QStringLiteral("4"), QStringLiteral("Queen"), QStringLiteral("Jazz")),
    }));
    manager->setSource(PWSourceLibrary);
    shownView();
    QTableView *artists = manager->artistsTableView();
    QTableView *albums = manager->albumsTableView();
    QTableView *tracks = manager->playlistsTableView();
    ASSERT_EQ(manager->allAlbums(), strings({"All (3 Albums)", "Arrival", "Gold", "Jazz"}));

    // An album under "All" artists: that album of every artist.
    selectRow(albums, 2);
    // Row 0 is "All" and row 1 "Arrival", so row 2 is "Gold": Abba's song 1 and Queen's song 3.
    EXPECT_EQ(ids(manager->items()), strings({"1", "3"}));
    EXPECT_EQ(tracks->model()->rowCount(), 2);

    // A track is selected first so that the check below can show that a new artist clears it.
    // Album row 2 is still chosen as well; it would exist in Queen's list too, as "Jazz", yet the
    // albums go back to "All".
    selectRow(tracks, 1);
    selectRow(artists, 2); // Queen
    EXPECT_EQ(manager->allAlbums(), strings({"All (2 Albums)", "Gold", "Jazz"}));
    EXPECT_EQ(manager->currentIndexPath(), (QList<int>{2, 0, -1})) << "albums back on All, tracks deselected";
    EXPECT_EQ(ids(manager->items()), strings({"3", "4"}));

    selectRow(albums, 2); // Jazz, of Queen
    EXPECT_EQ(ids(manager->items()), strings({"4"}));
    EXPECT_EQ(tracks->model()->index(0, column(key::Name)).data().toString(), QStringLiteral("Song 4"));

    // A list the listener leaves without a selection reads, and shows, "All".
    artists->clearSelection();
    // Falling back to row 0 undoes both choices, Queen and Jazz: all four songs return, and the
    // albums list again has "All" and three names.
    EXPECT_EQ(manager->currentIndexPath().first(), 0);
    EXPECT_EQ(ids(manager->items()), strings({"1", "2", "3", "4"}));
    EXPECT_EQ(manager->allAlbums().size(), 4);

    // A selection in the tracks table changes nothing.
    const ArrayPtr rows = manager->items();
    selectRow(tracks, 3);
    // The same array object is expected, so the rows were not even rebuilt.
    EXPECT_EQ(manager->items(), rows);
    EXPECT_EQ(manager->currentIndexPath(), (QList<int>{0, 0, 3}));
}

// Read as a wildcard, "A*" would match all four artists, and "X?" would also match "XY" and "X*".
// Each selection below must bring up just the songs with that literal name.
TEST_F(PWDataManagerTableTest, BrowserNamesMatchExactlyNotAsPatterns)
{
    manager->setLibrary(songsByID({
        song(QStringLiteral("1"), QStringLiteral("A*"), QStringLiteral("X?")),
        song(QStringLiteral("2"), QStringLiteral("AB"), QStringLiteral("XY")),
        song(QStringLiteral("3"), QStringLiteral("Abc"), QStringLiteral("X?")),
        song(QStringLiteral("4"), QStringLiteral("A?"), QStringLiteral("X*")),
    }));
    manager->setSource(PWSourceLibrary);
    shownView();
    ASSERT_EQ(manager->allArtists(), strings({"All (4 Artists)", "A*", "A?", "AB", "Abc"}));
    selectRow(manager->artistsTableView(), 1);
    EXPECT_EQ(ids(manager->items()), strings({"1"}));
    EXPECT_EQ(manager->allAlbums(), strings({"All (1 Albums)", "X?"}));
    selectRow(manager->artistsTableView(), 2);
    EXPECT_EQ(ids(manager->items()), strings({"4"}));

    selectRow(manager->artistsTableView(), 0);
    ASSERT_EQ(manager->allAlbums(), strings({"All (3 Albums)", "X*", "X?", "XY"}));
    selectRow(manager->albumsTableView(), 1);
    EXPECT_EQ(ids(manager->items()), strings({"4"}));
    selectRow(manager->albumsTableView(), 2);
    EXPECT_EQ(ids(manager->items()), strings({"1", "3"}));
}

// A selection survives a change of source as a row number, not as a name, and a number beyond the
// new list turns into row 0. Changing the source leaves the album row alone, while choosing an
// artist puts it back on "All"; the last two steps differ only in this.
TEST_F(PWDataManagerTableTest, SwitchingBrowserSourcesKeepsRowsByPositionWithinTheNewLists)
{
    manager->setLibrary(songsByID({
        song(QStringLiteral("l1"), QStringLiteral("L1"), QStringLiteral("La")),
        song(QStringLiteral("l2"), QStringLiteral("L2"), QStringLiteral("Lb")),
        song(QStringLiteral("l3"), QStringLiteral("L3"), QStringLiteral("Lc")),
        song(QStringLiteral("l4"), QStringLiteral("L4"), QStringLiteral("Ld")),
    }));
    manager->setTophot(songsByID({
        song(QStringLiteral("t1"), QStringLiteral("T1"), QStringLiteral("Ta")),
        song(QStringLiteral("t2"), QStringLiteral("T1"), QStringLiteral("Tb")),
        song(QStringLiteral("t3"), QStringLiteral("T2"), QStringLiteral("Tc")),
    }));
    manager->setSource(PWSourceLibrary);
    shownView();

    // Row 1 exists in both lists: it now reads What's Hot's first artist.
    selectRow(manager->artistsTableView(), 1);
    manager->setSource(PWSourceTopHot);
    EXPECT_EQ(manager->currentIndexPath().first(), 1);
    EXPECT_EQ(ids(manager->items()), strings({"t1", "t2"}));

    // Row 4 lies beyond What's Hot's three rows: it reads as "All", and nothing reads past the end.
    manager->setSource(PWSourceLibrary);
    // With L4 chosen, the albums list holds "All" and "Ld", so row 1 below is "Ld". After the
    // switch the artist falls back to "All" and album row 1 means "Ta", which leaves song t1
    // alone.
    selectRow(manager->artistsTableView(), 4);
    selectRow(manager->albumsTableView(), 1);
    manager->setSource(PWSourceTopHot);
    EXPECT_EQ(manager->allArtists(), strings({"All (2 Artists)", "T1", "T2"}));
    EXPECT_EQ(manager->currentIndexPath().first(), 0);
    EXPECT_EQ(ids(manager->items()), strings({"t1"})) << "the albums list's row 1 stayed and is What's Hot's Ta";

    manager->setSource(PWSourceLibrary);
    // Choosing an artist puts the albums back on "All". This time no album row is carried over, so
    // both lists read "All" after the switch and all three songs show.
    selectRow(manager->artistsTableView(), 4);
    manager->setSource(PWSourceTopHot);
    EXPECT_EQ(ids(manager->items()), strings({"t1", "t2", "t3"}));
}

// Each browser list is 178 points wide and the tracks table takes what is left: 900 - 356 = 544,
// and likewise 344 and 644 for widths of 700 and 1000. With the browser hidden, the tracks table
// fills the whole view.
TEST_F(PWDataManagerTableTest, TheBrowserShowsOnlyForBrowserSourcesAndTheTablesKeepTheirFrames)
{
    manager->setLibrary(songsByID({song(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("X"))}));
    manager->setSearches(Array::create({list(300, QStringLiteral("q"), Array::create())}));
    manager->setPlaylists(Array::create({list(301, QStringLiteral("p"), Array::create())}));
    manager->setSource(PWSourceLibrary);
    QWidget *view = shownView(900, 400);
    QTableView *artists = manager->artistsTableView();
    QTableView *albums = manager->albumsTableView();
    QTableView *tracks = manager->playlistsTableView();
    EXPECT_FALSE(artists->isHidden());
    EXPECT_EQ(artists->geometry(), QRect(0, 0, 178, 400));
    EXPECT_EQ(albums->geometry(), QRect(178, 0, 178, 400));
    EXPECT_EQ(tracks->geometry(), QRect(356, 0, 544, 400));

    for (int source : {int(PWSourceRecentSearches), int(PWSourcePlaylists)}) {
        SCOPED_TRACE(source);
        manager->setSource(source);
        manager->setCurrentPlaylistIndex(0);
        EXPECT_TRUE(artists->isHidden());
        EXPECT_TRUE(albums->isHidden());
        EXPECT_EQ(tracks->geometry(), QRect(0, 0, 900, 400));
    }
    // The size changes while the browser lists are hidden, so when they come back the frames must
    // follow the new 700 by 300 and not the size they were hidden at.
    view->resize(700, 300);
    EXPECT_EQ(tracks->geometry(), QRect(0, 0, 700, 300));

    // Back in the Library, the artists list is rebuilt from what changed meanwhile.
    manager->library()->set(QStringLiteral("b"), song(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("Y")));
    // Song b went straight into the library dictionary, so setting the source is what brings its
    // artist into the list. The three rows are "All", "A" and "B".
    manager->setSource(PWSourceLibrary);
    EXPECT_FALSE(artists->isHidden());
    EXPECT_FALSE(albums->isHidden());
    EXPECT_EQ(manager->allArtists(), strings({"All (2 Artists)", "A", "B"}));
    EXPECT_EQ(artists->model()->rowCount(), 3);
    EXPECT_EQ(tracks->geometry(), QRect(356, 0, 344, 300));
    view->resize(1000, 500);
    EXPECT_EQ(albums->geometry(), QRect(178, 0, 178, 500));
    EXPECT_EQ(tracks->geometry(), QRect(356, 0, 644, 500));
}

TEST_F(PWDataManagerTableTest, EachSourceShowsItsColumns)
{
    manager->setSearches(Array::create({list(400, QStringLiteral("q"), Array::create())}));
    manager->setPlaylists(Array::create({list(401, QStringLiteral("p"), Array::create())}));
    // The comma expression calls view() first because playlistsTableView() returns null until the
    // view has been built. The view need not be shown, as hidden columns are only flags on the
    // table.
    QTableView *tracks = (manager->view(), manager->playlistsTableView());
    struct Case {
        int source;
        // The field hotness stands for all three web columns and playCount for both play columns,
        // as the loops below check them in groups.
        bool index, hotness, playCount;
    };
    // Shown: "Index" only without a browser; play counts for the listener's own songs; web
    // figures for the lists found on the web.
    const Case cases[] = {
        {PWSourceTopHot, false, true, false},     {PWSourceRecommended, false, true, false},
        {PWSourceLibrary, false, false, true},    {PWSourceRecentSearches, true, true, false},
        {PWSourcePlaylists, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        manager->setSource(c.source);
        // Playlists and searches need a position before one of their lists is the current one; a
        // browser source shows its container as it is.
        if (!manager->sourceHasBrowser())
            manager->setCurrentPlaylistIndex(0);
        EXPECT_EQ(!tracks->isColumnHidden(column(key::Index)), c.index);
        for (const QString &web : {key::Hotness, key::Familiarity, key::FoundDate})
            EXPECT_EQ(!tracks->isColumnHidden(column(web)), c.hotness) << web.toStdString();
        for (const QString &own : {key::PlayCount, key::PlayDate})
            EXPECT_EQ(!tracks->isColumnHidden(column(own)), c.playCount) << own.toStdString();
        EXPECT_FALSE(tracks->isColumnHidden(column(key::Name)));
    }
}

// Widths and column order belong to the list, while the choice of hidden columns belongs to the
// source. Restoring a stored layout must therefore not bring back the hidden columns of another
// source.
TEST_F(PWDataManagerTableTest, EachListKeepsItsOwnColumnLayout)
{
    manager->setLibrary(songsByID({song(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("X"))}));
    manager->setPlaylists(Array::create({list(500, QStringLiteral("p"), Array::fromStrings(strings({"a"})))}));
    shownView();
    QHeaderView *header = manager->playlistsTableView()->horizontalHeader();
    auto showPlaylist = [&] {
        manager->setSource(PWSourcePlaylists);
        manager->setCurrentPlaylistIndex(0);
    };

    showPlaylist();
    header->resizeSection(column(key::Name), 333);
    // Resizing a column is enough to store the layout, under the list's own ID; no call to save is
    // made.
    EXPECT_TRUE(UserDefaults::standard().contains(PWDataManager::columnLayoutKey(QStringLiteral("500"))));

    manager->setSource(PWSourceLibrary);
    EXPECT_EQ(header->sectionSize(column(key::Name)), 333) << "a list never saved keeps what is shown";
    header->resizeSection(column(key::Name), 111);
    // Here moveSection() takes visual positions, unlike resizeSection(), which takes logical
    // column numbers; hence the visualIndex() calls.
    header->moveSection(header->visualIndex(column(key::Album)), header->visualIndex(column(key::Artist)));
    ASSERT_LT(header->visualIndex(column(key::Album)), header->visualIndex(column(key::Artist)));

    // Both lists are visited twice. If applying one list's layout overwrote the other's stored
    // one, a width or the column order would be wrong at the latest in the second round.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        showPlaylist();
        EXPECT_EQ(header->sectionSize(column(key::Name)), 333);
        EXPECT_LT(header->visualIndex(column(key::Artist)), header->visualIndex(column(key::Album)));
        EXPECT_FALSE(header->isSectionHidden(column(key::Index))) << "the source's columns still apply";

        manager->setSource(PWSourceLibrary);
        EXPECT_EQ(header->sectionSize(column(key::Name)), 111);
        EXPECT_LT(header->visualIndex(column(key::Album)), header->visualIndex(column(key::Artist)));
        EXPECT_TRUE(header->isSectionHidden(column(key::Index)));
    }
    // Columns were changed for two lists only, the Library and playlist 500, so the entry for "5"
    // is the Library's.
    EXPECT_TRUE(UserDefaults::standard().contains(PWDataManager::columnLayoutKey(QStringLiteral("5"))));
}

TEST_F(PWDataManagerTableTest, DoubleClickingARowPlaysIt)
{
    manager->setLibrary(songsByID({song(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("X")),
                                   song(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("Y"))}));
    manager->setSource(PWSourceLibrary);
    shownView();
    QTableView *tracks = manager->playlistsTableView();
    // The rectangle is in viewport coordinates, and the mouse events go to the viewport too, since
    // that is the part of an item view that receives them.
    const QRect cell = tracks->visualRect(tracks->model()->index(1, column(key::Name)));
    ASSERT_TRUE(cell.isValid());

    doubleClick(tracks->viewport(), cell.center());
    EXPECT_EQ(owner.calls.count(QStringLiteral("songSelected")), 1);
    // The click that comes with the double click has also made row 1 the selected one, so the path
    // names the row to play.
    EXPECT_EQ(manager->currentIndexPath().last(), 1);

    // With the delegate taken away, a double click must pass without a call: the count stays at 1.
    manager->setDelegate(nullptr);
    doubleClick(tracks->viewport(), cell.center());
    EXPECT_EQ(owner.calls.count(QStringLiteral("songSelected")), 1);
}

// A QPointer turns null when its widget is deleted, so it can still be asked about the view after
// the manager has gone.
TEST_F(PWDataManagerTableTest, TheViewIsLoadedOnceAndOwnedUntilAWindowTakesIt)
{
    QPointer<QWidget> first = manager->view();
    EXPECT_EQ(manager->view(), first.data());
    EXPECT_EQ(first->findChildren<QTableView *>().size(), 3);
    manager.reset();
    EXPECT_TRUE(first.isNull());

    manager = std::make_unique<PWDataManager>(QStringLiteral("TableView"), [] {});
    auto window = std::make_unique<QWidget>();
    QPointer<QWidget> held = manager->view();
    // In Qt a parent deletes its children, so from here on the window owns the view and the
    // manager must leave it alone. The view goes with the window at the end of the test; TearDown
    // then resets an empty pointer, which does nothing.
    held->setParent(window.get());
    manager.reset();
    EXPECT_FALSE(held.isNull()) << "the window holds it";
}

// The view as the window shows it: three list-look tables side by side whose headers and rows
// line up, and the popularity columns headed by their icons.
TEST_F(PWDataManagerTableTest, TheBrowserAndTheTracksShareTheListLook)
{
    // Artists repeat every five songs and albums every four, so each artist appears with several
    // albums. The artists list gets six rows: All, Abba, Air, The Beatles, Queen, the Who.
    auto library = Dictionary::create();
    const char *artists[] = {"The Beatles", "Abba", "Queen", "the Who", "Air"};
    for (int i = 0; i < 12; ++i)
        library->set(QString::number(100 + i),
                     song(QString::number(100 + i),
                          {{key::Name, QStringLiteral("Track %1").arg(i + 1)},
                           {key::Artist, QString::fromLatin1(artists[i % 5])},
                           {key::Album, QStringLiteral("Album %1").arg(i % 4)},
                           {key::Duration, 120 + 17 * i},
                           {key::Genre, QStringLiteral("Pop")},
                           {key::Hotness, 40 + i},
                           {key::Familiarity, 60 + i},
                           {key::PlayCount, i}}));
    manager->setLibrary(library);
    manager->setPlaylists(Array::create({list(600, QStringLiteral("p"), Array::fromStrings(strings({"103", "101", "111"})))}));
    manager->setSource(PWSourceLibrary);
    QWidget *view = shownView(900, 300);
    // Row 1 is Abba, which leaves songs 101, 106 and 111 on Album 1, 2 and 3. The albums list
    // therefore has four rows and the tracks table three.
    selectRow(manager->artistsTableView(), 1);
    const QImage browser = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(browser.size(), QSize(900, 300) * view->devicePixelRatioF());

    const QColor blueGrey(242, 246, 250), lightGray(170, 170, 170), white(Qt::white);
    const QList<QTableView *> tables = {manager->artistsTableView(), manager->albumsTableView(), manager->playlistsTableView()};
    for (QTableView *table : tables) {
        SCOPED_TRACE(table->objectName().toStdString());
        EXPECT_EQ(table->horizontalHeader()->height(), 22);
        EXPECT_EQ(table->viewport()->mapTo(view, QPoint(0, 0)).y(), 22) << "the rows of the three tables line up";
    }
    // Points of the view at the middle of a row, near the right end of a table.
    auto at = [&](QTableView *table, int row) {
        // The 22 points are the header. The height of row 0 is used for every row, so places below
        // the last one can be sampled as well: the artists end at row 5, yet rows 7 and 8 still
        // have a middle to look at.
        const int y = 22 + row * table->rowHeight(0) + table->rowHeight(0) / 2;
        return QColor(browser.pixel(table->geometry().right() - 25, y));
    };
    QTableView *artistsList = tables[0], *albumsList = tables[1], *tracks = tables[2];
    // Even rows are blue-grey and odd ones white, so a selected row is recognised by having
    // neither colour, without fixing which highlight colour it has.
    EXPECT_NE(at(artistsList, 1), white) << "the selected artist";
    EXPECT_NE(at(artistsList, 1), blueGrey);
    EXPECT_EQ(at(artistsList, 2), blueGrey);
    EXPECT_EQ(at(artistsList, 3), white);
    EXPECT_EQ(at(artistsList, 7), white) << "below the last artist the bands go on";
    EXPECT_EQ(at(artistsList, 8), blueGrey);
    EXPECT_NE(at(albumsList, 0), blueGrey) << "the All row, selected";
    EXPECT_EQ(at(albumsList, 1), white);
    EXPECT_EQ(at(albumsList, 2), blueGrey);
    EXPECT_EQ(at(tracks, 0), blueGrey);
    EXPECT_EQ(at(tracks, 1), white);
    // The browser lists are headed by their titles; the tracks table has its column lines.
    const QRect artistTitle(2, 2, 60, 18);
    // The title is found by its darkest pixel and not by its exact shape, since the rendering of
    // text depends on the font.
    int darkest = 255;
    for (int y = artistTitle.top(); y <= artistTitle.bottom(); ++y)
        for (int x = artistTitle.left(); x <= artistTitle.right(); ++x)
            darkest = std::min(darkest, qGray(browser.pixel(x, y)));
    EXPECT_LT(darkest, 60) << "the artists list's title";
    // The last pixel column of Name is where its line is drawn. It is sampled at row 10, below the
    // three tracks, so the line has to run on through the empty part of the table.
    const int nameRight = tracks->columnViewportPosition(column(key::Name)) + tracks->columnWidth(column(key::Name)) - 1;
    EXPECT_EQ(QColor(browser.pixel(tracks->viewport()->mapTo(view, QPoint(nameRight, 0)).x(), 22 + 10 * tracks->rowHeight(0) + 3)),
              lightGray);

    // A recent search shows the popularity columns: an icon each instead of a title.
    manager->setSearches(Array::create({Dictionary::create({{key::ID, 700},
                                                            {key::Kind, 1},
                                                            {key::Name, QStringLiteral("Air")},
                                                            {key::Tracks, Array::create({library->value(QStringLiteral("104"))})}})}));
    // The search holds record 104 itself, for which i is 4, so its Hotness is 40 + 4 and the cell
    // checked below reads "44%".
    manager->setSource(PWSourceRecentSearches);
    manager->setCurrentPlaylistIndex(0);
    QHeaderView *header = tracks->horizontalHeader();
    ASSERT_FALSE(header->isSectionHidden(column(key::Hotness)));
    // Grabbing the header captures only the part in view, so the table is scrolled until the
    // Familiarity column is inside it. The positions used below, from sectionViewportPosition(),
    // take the scrolling into account.
    tracks->scrollTo(tracks->model()->index(0, column(key::Familiarity)));
    const QImage heading = header->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(tracks->model()->index(0, column(key::Hotness)).data().toString(), QStringLiteral("44%"));
    for (const auto &[identifier, file] : {std::pair{key::Hotness, QStringLiteral(":/images/table-hot.png")},
                                           std::pair{key::Familiarity, QStringLiteral(":/images/table-fam.png")}}) {
        SCOPED_TRACE(identifier.toStdString());
        const QImage icon = QImage(file).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(icon.isNull());
        const int x = header->sectionViewportPosition(column(identifier)) + 5;
        // Only fully opaque icon pixels are compared; translucent ones blend with the header
        // behind them and would not equal the file's pixels.
        int matching = 0, opaque = 0;
        for (int iy = 0; iy < icon.height(); ++iy)
            for (int ix = 0; ix < icon.width(); ++ix)
                if (qAlpha(icon.pixel(ix, iy)) == 255) {
                    ++opaque;
                    matching += heading.pixel(x + ix, 3 + iy) == icon.pixel(ix, iy);
                }
        // Without this guard an icon with no opaque pixels would pass, as 0 matches out of 0 are
        // equal too.
        ASSERT_GT(opaque, 10);
        EXPECT_EQ(matching, opaque) << "the icon at 5 points into the band, 3 points down";
        // No title beside the icon.
        int darkestBeside = 255;
        // The strip begins 4 points past the icon, stops 2 points before the column's edge and
        // stays within rows 2 to 19 of the 22, which keeps the icon and the header's borders out
        // of it.
        for (int y = 2; y < 20; ++y)
            for (int px = x + icon.width() + 4; px < header->sectionViewportPosition(column(identifier)) + header->sectionSize(column(identifier)) - 2; ++px)
                darkestBeside = std::min(darkestBeside, qGray(heading.pixel(px, y)));
        // A title's strokes are dark, below 60 in the artists header above, and would pull this
        // minimum far under 150.
        EXPECT_GT(darkestBeside, 150);
    }
}
