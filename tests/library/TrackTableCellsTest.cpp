// The tracks table's cells, editing, sorting and row drags, driven through the manager and the
// table's own model as the view drives them.

#include "PWDataManager.h"

#include "AudioFixtures.h"
#include "JXCornerView.h"
#include "JXScroller.h"
#include "JXTableHeaderView.h"
#include "KeyedArchive.h"
#include "LibrarySettings.h"
#include "MediaMetadata.h"
#include "PWDownloadProgress.h"
#include "PWProgressCell.h"
#include "RecordKeys.h"
#include "TestDataManagerDelegate.h"
#include "TrackPaths.h"
#include "TrackTableModel.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace tunelo;
using tunelo::settings::musicFolderPath;
using tunelo::test::TestDataManagerDelegate;

namespace {

// Both strings go through column() and cell() just as the key:: constants do. The tests read these
// two columns by their button or image and never by text, because neither column shows any.
const QString DL = QStringLiteral("DL");
const QString Playing = QStringLiteral("Playing");

// The ID is set after the fields are copied in, so the id argument wins over a key::ID that a
// caller might list among the fields. The result is a new record each time, which lets a test hold
// it and compare it by pointer with what the library or the rows contain.
DictionaryPtr song(const QString &id, std::initializer_list<std::pair<const QString, Value>> fields)
{
    DictionaryPtr record = Dictionary::create(fields);
    record->set(key::ID, id);
    return record;
}

// Each literal is decoded as UTF-8, so expected lists can hold non-ASCII text whatever the locale.
QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList out;
    for (const char *text : texts)
        out << QString::fromUtf8(text);
    return out;
}

// The result has one entry for each row in the shown order, so the position of an ID in it is also
// its row number: ids(rows).indexOf("b") gives the row of song b, or -1 when it is not listed. The
// rows must hold dictionaries, not bare ID strings such as a playlist's Tracks array holds.
QStringList ids(const ArrayPtr &rows)
{
    QStringList out;
    for (const Value &row : *rows)
        out << row.toDictionary()->string(key::ID);
    return out;
}

// Tests name columns by identifier and leave the numbers to the model, so moving a column in the
// model does not break them.
int column(const QString &identifier)
{
    return TrackTableModel::columnForIdentifier(identifier);
}

// A row counts here when all of its columns are selected, which is how
// QItemSelectionModel::selectedRows() works.
QList<int> selectedRows(QTableView *table)
{
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows << index.row();
    // The selection model promises no order for its rows, so they are sorted to make a comparison
    // with a fixed list such as {1, 3} dependable.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Missing parent folders are made first, since QFile does not create them. An existing file is
// overwritten from the start, and a short write counts as failure. The QFile closes when the
// function returns, so the bytes can be read back or the file moved straight afterwards.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that is missing or cannot be opened gives an empty array, the same as an empty file. The
// comparisons made with it therefore use audio bytes that are known not to be empty, so a vanished
// file shows up as a difference.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The MPEG frames of an MP3 file without its leading ID3v2 tag.
QByteArray withoutID3v2(const QByteArray &mp3)
{
    // Ten bytes is the length of an ID3v2 header. Shorter data, or data that does not begin with
    // the marker, has no tag to cut off and comes back unchanged, and the check keeps the reads of
    // bytes 5 to 9 inside the array.
    if (!mp3.startsWith("ID3") || mp3.size() < 10)
        return mp3;
    // The cast to quint8 comes first because char may be signed. Without it a byte of 0x80 or more
    // would be widened with its sign and spoil the sum built from the four size bytes.
    const auto byte = [&](int i) { return quint32(quint8(mp3.at(i))); };
    // The size is stored as four bytes of seven bits each, most significant first. Bytes 0, 0, 1,
    // 48 therefore mean 1 * 128 + 48 = 176, not 304 as a plain big-endian reading would give.
    quint32 size = (byte(6) << 21) | (byte(7) << 14) | (byte(8) << 7) | byte(9);
    // The stored size leaves out the 10-byte header, and also the 10-byte footer that flag 0x10
    // announces. A stored 176 without a footer thus cuts 186 bytes; with one it cuts 196.
    size += 10 + ((byte(5) & 0x10) ? 10 : 0);
    return mp3.mid(qsizetype(size));
}

// An ID3v2 tag of the given major version with a title, an artist and an album (small frames,
// whose sizes read the same in 2.3 and 2.4), and some padding.
QByteArray id3v2Tag(int version, const QByteArray &title, const QByteArray &artist, const QByteArray &album)
{
    // Frames are built first because the header needs their total size. For the title "Old", the
    // artist "A" and the album "Album" the frames take 14 + 12 + 16 = 42 bytes, the padding adds
    // 64, and the size written is 106, so the whole tag is 116 bytes long.
    QByteArray frames;
    for (const auto &[id, text] : {std::pair{"TIT2", title}, std::pair{"TPE1", artist}, std::pair{"TALB", album}}) {
        // The leading zero byte is the frame's text encoding mark and counts towards the frame's
        // size, so the text "Old" gives a body of 4 bytes.
        const QByteArray body = '\0' + text; // Latin-1
        frames += id;
        frames += char(0);
        frames += char(0);
        frames += char(0);
        // One size byte is enough only while the body stays below 128 bytes, which leaves 126 for
        // a text after the encoding byte. From 128 on, version 2.3 (plain bytes) and version 2.4
        // (seven bits to a byte) would read different sizes, and one builder could no longer serve
        // both.
        frames += char(body.size());
        frames += QByteArray(2, '\0');
        frames += body;
    }
    // The zero bytes belong to the tag and are counted in its size. A reader that meets a zero
    // where a frame name should start takes the rest for padding.
    frames += QByteArray(64, '\0');
    QByteArray tag("ID3");
    tag += char(version);
    tag += QByteArray(2, '\0');
    // The total is split into seven-bit groups, the reverse of what withoutID3v2() puts together.
    // A size of 106 gives 0, 0, 0, 106, and a size of 130 would give 0, 0, 1, 2.
    tag += char((frames.size() >> 21) & 0x7f);
    tag += char((frames.size() >> 14) & 0x7f);
    tag += char((frames.size() >> 7) & 0x7f);
    tag += char(frames.size() & 0x7f);
    return tag + frames;
}

// Every test gets its own manager on emptied folders, with a test delegate that supplies the
// network state and what is playing. The tests act through the manager, the table or its model,
// then look at the records, the files on disk, the selection and the delegate's recorded calls.
class TrackTableCellsTest : public ::testing::Test {
protected:
    // The order matters. Leftovers of an earlier test go before the manager is built, and the
    // library file is removed once the manager's own pending saves are through. From then on a
    // library file on disk means that something in the test asked for a save, which is what
    // saved() relies on.
    void SetUp() override
    {
        clean();
        manager = std::make_unique<PWDataManager>(QStringLiteral("TableView"), [] {});
        manager->setDelegate(&owner);
        manager->waitForPendingSaves();
        QFile::remove(PWDataManager::libraryFilePath());
        manager->view()->resize(900, 300);
        table = manager->playlistsTableView();
        // The cast gives null if the table ever gets another model, and the tests use the pointer
        // without checking it, so the tracks table must keep a TrackTableModel as its direct
        // model, with no proxy in between.
        model = qobject_cast<TrackTableModel *>(table->model());
    }

    void TearDown() override
    {
        // The manager goes before the cleaning, so that anything it may still write is removed
        // too. The table and model pointers came from it and must not be used after this point.
        manager.reset();
        clean();
    }

    // Whole folders are removed, along with each stored setting whose name begins with
    // "TrackTableColumns", so one test's column layout cannot shift the pixel positions another
    // test measures. Being static and free of the manager, it can also be called in the middle of
    // a test, as the test with several kinds of copies does on every pass.
    static void clean()
    {
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        QDir(musicFolderPath()).removeRecursively();
        for (const QString &stored : UserDefaults::standard().storedKeys())
            if (stored.startsWith(QStringLiteral("TrackTableColumns")))
                UserDefaults::standard().removeObjectForKey(stored);
    }

    // Whether a save was asked for since the last call.
    bool saved()
    {
        // Saves finish in the background, so the wait has to come before the look at the disk.
        // Removing the file is both the test and the reset: remove() succeeds only if a file was
        // there, so after one save a first call gives true and a second gives false.
        manager->waitForPendingSaves();
        const bool written = QFile::remove(PWDataManager::libraryFilePath());
        return written;
    }

    // A playlist of the songs s0..s(n-1), shown.
    void showPlaylist(int count, int uid = 600)
    {
        // The names run backwards through the alphabet while the IDs count up: s0 is "Song z", s1
        // is "Song y", s2 is "Song x". List order and ascending name order are therefore exact
        // opposites, and a sort by name is visible as s2, s1, s0. The letters hold for at most 26
        // songs.
        auto songs = Dictionary::create();
        auto tracks = Array::create();
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("s%1").arg(i);
            songs->set(id, song(id, {{key::Name, QStringLiteral("Song %1").arg(QChar(char16_t(u'z' - i)))},
                                     {key::Artist, QStringLiteral("A")},
                                     {key::Location, QStringLiteral("http://example.com/%1.mp3").arg(i)}}));
            tracks->append(id);
        }
        // The library is set before the playlist is shown, because the playlist lists its songs by
        // ID and an ID the library does not hold gets no row. The default uid of 600 is the one
        // the tests hand to owner.play() when this list is to count as the playing one.
        manager->setLibrary(songs);
        manager->setPlaylists(Array::create({Dictionary::create(
            {{key::ID, uid}, {key::Kind, 0}, {key::Name, QStringLiteral("Mix")}, {key::Tracks, tracks}})}));
        manager->setSource(PWSourcePlaylists);
        manager->setCurrentPlaylistIndex(0);
    }

    // Records are stored under their own IDs, so two with the same ID would leave one row. The
    // records themselves go into the library, which lets a test change a held record later and
    // watch how rows made earlier behave.
    void showLibrary(std::initializer_list<DictionaryPtr> songs)
    {
        auto library = Dictionary::create();
        for (const DictionaryPtr &record : songs)
            library->set(record->string(key::ID), record);
        manager->setLibrary(library);
        manager->setSource(PWSourceLibrary);
    }

    // This asks the model for its full description of a cell (kind, image, colour, enabled state),
    // which says more than the item roles a view reads.
    TrackTableCell cell(int row, const QString &identifier) { return model->cell(model->index(row, column(identifier))); }

    // Two cells are passed for each row, as a selection of whole rows would pass several, so the
    // model has to reduce them to distinct rows. The caller owns the data that mimeData() returns,
    // hence the unique_ptr.
    std::unique_ptr<QMimeData> dragRows(std::initializer_list<int> rows)
    {
        QModelIndexList indexes;
        for (int row : rows)
            indexes << model->index(row, column(key::Name)) << model->index(row, column(key::Artist));
        return std::unique_ptr<QMimeData>(model->mimeData(indexes));
    }

    // The delegate is declared before the manager that points to it. Members are destroyed in
    // reverse order, so the delegate outlives the manager even where TearDown does not run.
    TestDataManagerDelegate owner;
    std::unique_ptr<PWDataManager> manager;
    QTableView *table = nullptr;
    TrackTableModel *model = nullptr;
};

} // namespace

// --- Looks

TEST_F(TrackTableCellsTest, TextColourAndDownloadButtonFollowTheSongAndTheNetwork)
{
    // Two separate decisions are checked for each song. The text is grey for a web song that is
    // offline and not downloaded, else red if a Broken Link value is present, else black. The
    // button shows for a web song that is online, not downloaded and not marked broken with true.
    const QColor black(Qt::black), grey = QColor::fromRgbF(0.5, 0.5, 0.5), red = QColor::fromRgbF(1, 0, 0);
    const QString web = QStringLiteral("http://example.com/a.mp3");
    const QString local = QStringLiteral("file:///music/a.mp3");
    struct Case {
        const char *what;
        bool online;
        std::initializer_list<std::pair<const QString, Value>> fields;
        QColor text;
        bool buttonShown;
        TrackCellImage button;
    };
    // The pair of broken-link rows is the subtle part: with the value false the text is still red,
    // because the key exists, yet the button stays, because only true hides it. An implementation
    // that tested the same condition for both would fail one of them.
    const Case cases[] = {
        {"a web song online", true, {{key::Location, web}}, black, true, TrackCellImage::Download},
        {"a web song offline", false, {{key::Location, web}}, grey, false, TrackCellImage::Download},
        {"a downloaded web song offline", false, {{key::Location, web}, {key::Downloaded, true}}, black, false,
         TrackCellImage::Download},
        {"a downloaded web song online", true, {{key::Location, web}, {key::Downloaded, true}}, black, false,
         TrackCellImage::Download},
        {"a broken web song online", true, {{key::Location, web}, {key::BrokenLink, true}}, red, false,
         TrackCellImage::Download},
        {"grey goes before red", false, {{key::Location, web}, {key::BrokenLink, true}}, grey, false,
         TrackCellImage::Download},
        {"any Broken Link value is red, only YES hides the button", true,
         {{key::Location, web}, {key::BrokenLink, false}}, red, true, TrackCellImage::Download},
        {"a local song online", true, {{key::Location, local}}, black, false, TrackCellImage::Download},
        {"a local song offline", false, {{key::Location, local}}, black, false, TrackCellImage::Download},
        {"a download running", true, {{key::Location, web}, {key::CanAbort, true}}, black, true, TrackCellImage::Abort},
        {"a download stopped", true, {{key::Location, web}, {key::CanAbort, false}}, black, true,
         TrackCellImage::Download},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The network state is set before the song is shown, so the rows and the cells read
        // afterwards see the same state.
        owner.online = c.online;
        showLibrary({song(QStringLiteral("x"), c.fields)});
        ASSERT_EQ(model->rowCount(), 1);
        // The colour is read twice, from the model's own cell and from the role the view paints
        // with, so the two cannot drift apart. Four columns stand for the text cells, names and
        // numbers alike.
        for (const QString &identifier : {key::Name, key::Artist, key::Duration, key::Index}) {
            EXPECT_EQ(cell(0, identifier).textColor, c.text) << identifier.toStdString();
            EXPECT_EQ(model->index(0, column(identifier)).data(Qt::ForegroundRole).value<QBrush>().color(), c.text);
        }
        // A hidden button is still a cell of the button kind. It is disabled and transparent, and
        // it keeps its Download image in the description, while the decoration role that the view
        // draws from is empty. Code that wants to know whether a button is visible must therefore
        // not go by the image.
        const TrackTableCell button = cell(0, DL);
        EXPECT_EQ(button.kind, TrackCellKind::Button);
        EXPECT_EQ(button.enabled, c.buttonShown);
        EXPECT_EQ(button.transparent, !c.buttonShown);
        EXPECT_EQ(button.image, c.button);
        EXPECT_EQ(model->index(0, column(DL)).data(Qt::DecorationRole).isNull(), !c.buttonShown);
    }
}

TEST_F(TrackTableCellsTest, TheFavouriteMarkAndTheProgressCell)
{
    // A bare QObject is enough as the indicator because the cell passes the pointer on without
    // using it. The record holds it two levels deep, under key::Progress inside a dictionary that
    // is itself stored under key::Progress.
    QObject indicator;
    showLibrary({song(QStringLiteral("a"), {{key::Favorite, true}}), song(QStringLiteral("b"), {{key::Favorite, false}}),
                 song(QStringLiteral("c"), {{key::Progress, Dictionary::create({{key::Progress, Value::fromObject(&indicator)}})}})});
    // Rows are looked up by ID, so the checks do not depend on the order in which the library
    // lists the three songs.
    QMap<QString, int> rowOf;
    for (int row = 0; row < model->rowCount(); ++row)
        rowOf[model->record(row)->string(key::ID)] = row;
    // The image names run opposite to what one might expect: AddFavorite is what a song that is
    // already a favourite shows, and RemoveFavorite is what other songs show, including one
    // without the key.
    EXPECT_EQ(cell(rowOf[QStringLiteral("a")], key::Favorite).image, TrackCellImage::AddFavorite);
    EXPECT_EQ(cell(rowOf[QStringLiteral("b")], key::Favorite).image, TrackCellImage::RemoveFavorite);
    EXPECT_EQ(cell(rowOf[QStringLiteral("c")], key::Favorite).image, TrackCellImage::RemoveFavorite) << "no key";
    EXPECT_EQ(cell(rowOf[QStringLiteral("c")], key::Progress).kind, TrackCellKind::Progress);
    EXPECT_EQ(cell(rowOf[QStringLiteral("c")], key::Progress).objectValue.value<QObject *>(), &indicator);
    EXPECT_FALSE(cell(rowOf[QStringLiteral("a")], key::Progress).objectValue.isValid());
    EXPECT_TRUE(model->index(0, column(key::Favorite)).data(Qt::DisplayRole).isNull()) << "a button shows no text";
}

TEST_F(TrackTableCellsTest, TheSpeakerMarksOnlyThePlayingRowOfThePlayingList)
{
    // A playlist lists s1 twice: the playing one is told by its position.
    showPlaylist(3);
    // The track list is replaced inside the playlist's record, which does not by itself make new
    // rows. Choosing the playlist again does, giving the four rows s0, s1, s2, s1.
    manager->playlists()->dictionaryAt(0)->set(key::Tracks, Array::fromStrings(strings({"s0", "s1", "s2", "s1"})));
    manager->setCurrentPlaylistIndex(0);
    auto marked = [&] {
        QList<int> rows;
        for (int row = 0; row < model->rowCount(); ++row)
            if (cell(row, Playing).image == TrackCellImage::Speaker)
                rows << row;
        return rows;
    };
    // A copy is taken so that changing its Index below leaves the rows' own records as they are. A
    // change to the record itself would move the row's Index along with the playing one.
    const RecordPtr playing = manager->items()->dictionaryAt(3)->shallowCopy();
    // Playlist rows are the library's own records, so both s1 rows share one record and one Index,
    // the 3 of the later position. No row carries 1, and nothing is marked although the ID occurs
    // twice. With Index 2 the marker goes to row 2, which holds s2, a different song.
    playing->set(key::Index, 1); // played from the second row, before the list was shown again
    owner.play(playing, 600, PWSourcePlaylists);
    EXPECT_EQ(marked(), (QList<int>{}));
    playing->set(key::Index, 2);
    EXPECT_EQ(marked(), (QList<int>{2})) << "by Index, not by ID";
    // The Index still matches row 2, so the list's uid is the one thing that now differs. The
    // position alone must not be enough, since every list has a row 2.
    owner.playlistUID = 601;
    EXPECT_EQ(marked(), (QList<int>{})) << "another list plays";

    // A browser source tells it by ID.
    showLibrary({song(QStringLiteral("a"), {}), song(QStringLiteral("b"), {{key::Index, 7}})});
    // The playing record says Index 0 and the row says 7, so a comparison by position would miss
    // it or mark another row. In a browser source the ID decides.
    owner.play(song(QStringLiteral("b"), {{key::Index, 0}}), PWSourceLibrary, PWSourceLibrary);
    EXPECT_EQ(marked(), (QList<int>{int(ids(manager->items()).indexOf(QStringLiteral("b")))}));
    EXPECT_FALSE(model->index(0, column(Playing)).data(Qt::DisplayRole).isValid());
    owner.play(nullptr, -1, -1);
    EXPECT_EQ(marked(), (QList<int>{}));
}

TEST_F(TrackTableCellsTest, ButtonCellsReportClicksOnlyWhenShown)
{
    showLibrary({song(QStringLiteral("a"), {{key::Location, QStringLiteral("http://example.com/a.mp3")}}),
                 song(QStringLiteral("b"), {{key::Location, QStringLiteral("file:///b.mp3")}})});
    // The window has to be on screen before the clicks, because they are aimed at real cell
    // rectangles inside the viewport.
    manager->view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(manager->view()));
    QSignalSpy downloads(manager.get(), &PWDataManager::downloadButtonClicked);
    QSignalSpy favourites(manager.get(), &PWDataManager::favoriteMarkClicked);
    // The cell is scrolled into view before its rectangle is read. In the other order the
    // rectangle would describe the place before scrolling and the click could land on another
    // cell.
    auto click = [&](int row, const QString &identifier) {
        table->scrollTo(model->index(row, column(identifier)));
        const QRect rect = table->visualRect(model->index(row, column(identifier)));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    };
    click(1, DL); // a local song has no download button
    EXPECT_EQ(downloads.size(), 0);
    click(0, DL);
    ASSERT_EQ(downloads.size(), 1);
    // The signal's first argument is the row, which tells the receiver which song's button was
    // pressed.
    EXPECT_EQ(downloads.at(0).at(0).toInt(), 0);
    click(1, key::Favorite);
    ASSERT_EQ(favourites.size(), 1);
    EXPECT_EQ(favourites.at(0).at(0).toInt(), 1);
    // The manager remembers the row of the last click too, for callers that learn of a click
    // without its row. The last click here was on the favourite cell of row 1.
    EXPECT_EQ(manager->clickedRow(), 1);
}

// --- Editing

TEST_F(TrackTableCellsTest, RenamingTheArtistOfADownloadedSongMovesItsFile)
{
    QString problem;
    const std::optional<QByteArray> audio = test::audioFixture(QStringLiteral("cbr.mp3"), &problem);
    ASSERT_TRUE(audio) << problem.toStdString();
    const DictionaryPtr record = song(QStringLiteral("0123456789abcdef"),
                                      {{key::Name, QStringLiteral("Song")}, {key::Artist, QStringLiteral("A")},
                                       {key::Album, QStringLiteral("Album")},
                                       {key::Location, QStringLiteral("http://example.com/song.mp3")},
                                       {key::Downloaded, true}});
    // The second song already belongs to the artist "B". Once the first one is renamed, both share
    // a single artist, which is why the artist list further down shrinks to "All (1 Artists)" and
    // "B".
    const DictionaryPtr other = song(QStringLiteral("other"), {{key::Artist, QStringLiteral("B")}, {key::Album, QStringLiteral("Z")}});
    // The path is worked out from the record's artist, album and name, so it has to be taken
    // before the edit. Asked again afterwards, the same call would name the new place.
    const QString oldPath = filePath(*record);
    ASSERT_TRUE(writeFile(oldPath, *audio));
    showLibrary({record, other});
    owner.play(record, PWSourceLibrary, PWSourceLibrary);
    const int row = int(ids(manager->items()).indexOf(record->string(key::ID)));

    // The manager's edit call is made directly, as the model would after an editor closes. The
    // value, the column's identifier and the row are all it gets, so it has to find the song from
    // the row itself.
    manager->tableViewSetObjectValue(table, QStringLiteral("B"), key::Artist, row);

    const QString newPath = QDir(musicFolderPath()).filePath(QStringLiteral("B/Album/Song.mp3"));
    EXPECT_TRUE(QFileInfo(newPath).isFile());
    EXPECT_FALSE(QFileInfo::exists(QDir(musicFolderPath()).filePath(QStringLiteral("A"))))
        << "the artist and album folders left empty go";
    EXPECT_EQ(metadataForPath(newPath).authors, strings({"B"})) << "the tag follows the edit";
    // The fixture's own title must survive. It is compared with the untouched fixture and not with
    // the record's "Song", because an edit of the artist writes the artist's tag and leaves the
    // others as the file had them.
    EXPECT_EQ(metadataForPath(newPath).title, metadataForPath(test::audioFixturePath(QStringLiteral("cbr.mp3"))).title);

    const RecordPtr stored = manager->library()->dictionary(QStringLiteral("0123456789abcdef"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->string(key::Artist), QStringLiteral("B"));
    EXPECT_EQ(stored->string(key::Location), QStringLiteral("http://example.com/song.mp3")) << "a web address stays";
    EXPECT_TRUE(owner.calls.contains(QStringLiteral("updateNowplayingTrack")));
    EXPECT_TRUE(saved());

    // The browser was rebuilt, the new artist chosen in it, and the song chosen among its rows.
    EXPECT_EQ(manager->allArtists(), strings({"All (1 Artists)", "B"}));
    // The index path's first number is the row in the artist list, where row 0 is the "All" entry,
    // so 1 stands for "B". Its last number is the song's row in the tracks table, or negative when
    // none is chosen.
    EXPECT_EQ(manager->currentIndexPath().first(), 1);
    const int selected = manager->currentIndexPath().last();
    ASSERT_GE(selected, 0);
    EXPECT_EQ(manager->items()->dictionaryAt(selected)->string(key::ID), QStringLiteral("0123456789abcdef"));
}

TEST_F(TrackTableCellsTest, RenamingALocalSongMovesItsFileAndItsLocationOnlyWhereTheFileWent)
{
    QString problem;
    const std::optional<QByteArray> audio = test::audioFixture(QStringLiteral("cbr.mp3"), &problem);
    ASSERT_TRUE(audio) << problem.toStdString();
    const QString album = QDir(musicFolderPath()).filePath(QStringLiteral("A/Album"));
    // The file is placed where the music folder's layout puts this artist, album and name. An edit
    // can therefore move it, unlike the file outside the folder further down. The Location is kept
    // as a fully encoded file URL, the form the later comparisons expect.
    auto localSong = [&](const QString &id, const QString &name) {
        const QString path = album + QStringLiteral("/") + name + QStringLiteral(".mp3");
        EXPECT_TRUE(writeFile(path, *audio));
        return song(id, {{key::Name, name}, {key::Artist, QStringLiteral("A")}, {key::Album, QStringLiteral("Album")},
                         {key::Location, QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)}});
    };
    const DictionaryPtr first = localSong(QStringLiteral("one"), QStringLiteral("One"));
    const DictionaryPtr second = localSong(QStringLiteral("two"), QStringLiteral("Two"));
    showLibrary({first, second});
    // The row is looked up again before each edit, since an edit in the Library rebuilds the rows
    // and may put the song elsewhere.
    auto rowOf = [&](const QString &id) { return int(ids(manager->items()).indexOf(id)); };

    manager->tableViewSetObjectValue(table, QStringLiteral("Three"), key::Name, rowOf(QStringLiteral("one")));
    const RecordPtr renamed = manager->library()->dictionary(QStringLiteral("one"));
    EXPECT_EQ(renamed->string(key::Location), QUrl::fromLocalFile(album + QStringLiteral("/Three.mp3")).toString(QUrl::FullyEncoded));
    EXPECT_EQ(metadataForPath(album + QStringLiteral("/Three.mp3")).title, QStringLiteral("Three"));
    EXPECT_FALSE(QFileInfo::exists(album + QStringLiteral("/One.mp3")));
    EXPECT_TRUE(QFileInfo::exists(album + QStringLiteral("/Two.mp3"))) << "the album folder still holds a song";

    // Another song's file at the new path is never replaced: this one keeps its file and its place.
    const QByteArray before = readFile(album + QStringLiteral("/Two.mp3"));
    // The record's name and its file now part ways: Name becomes "Two" while the file and the
    // Location stay at Three.mp3, because Two.mp3 belongs to the other song. The edit is kept even
    // though the move is refused.
    manager->tableViewSetObjectValue(table, QStringLiteral("Two"), key::Name, rowOf(QStringLiteral("one")));
    const RecordPtr blocked = manager->library()->dictionary(QStringLiteral("one"));
    EXPECT_EQ(blocked->string(key::Name), QStringLiteral("Two"));
    EXPECT_EQ(blocked->string(key::Location), QUrl::fromLocalFile(album + QStringLiteral("/Three.mp3")).toString(QUrl::FullyEncoded));
    EXPECT_TRUE(QFileInfo::exists(album + QStringLiteral("/Three.mp3")));
    EXPECT_EQ(readFile(album + QStringLiteral("/Two.mp3")), before);
    EXPECT_TRUE(saved());
    // Its music-folder path now names the other song's file, which the next edit leaves alone.
    manager->tableViewSetObjectValue(table, QStringLiteral("Four"), key::Name, rowOf(QStringLiteral("one")));
    // At this point the name led to Two.mp3 and the Location to Three.mp3. Had the edit trusted
    // the path built from the name, it would have retagged the other song's file and moved it to
    // Four.mp3. Comparing the bytes catches a retag even if no move followed.
    EXPECT_EQ(readFile(album + QStringLiteral("/Two.mp3")), before);
    EXPECT_FALSE(QFileInfo::exists(album + QStringLiteral("/Four.mp3")));
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("one"))->string(key::Location),
              QUrl::fromLocalFile(album + QStringLiteral("/Three.mp3")).toString(QUrl::FullyEncoded));

    // A song whose file lies outside the music folder: no file is touched, "Location" stays.
    const QString elsewhere = QDir::tempPath() + QStringLiteral("/tunelo-elsewhere.mp3");
    // The file lies directly in the temporary folder, so the path built from the record's names
    // can never be the one its Location gives.
    ASSERT_TRUE(writeFile(elsewhere, *audio));
    const DictionaryPtr outside = song(QStringLiteral("out"), {{key::Name, QStringLiteral("Out")},
                                                              {key::Location, QUrl::fromLocalFile(elsewhere).toString(QUrl::FullyEncoded)}});
    showLibrary({outside});
    manager->tableViewSetObjectValue(table, QStringLiteral("In"), key::Name, 0);
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("out"))->string(key::Location),
              QUrl::fromLocalFile(elsewhere).toString(QUrl::FullyEncoded));
    // The bytes are compared, not just the file's presence, because a new title tag would change
    // the content while leaving the path alone.
    EXPECT_EQ(readFile(elsewhere), *audio);
    QFile::remove(elsewhere);
}

TEST_F(TrackTableCellsTest, EditingAWebSongLeavesTheLookAlikeLocalSongsFileAlone)
{
    // A web song never downloaded and a local song of the same artist, album and name: both
    // name the same music-folder path, where only the local song's file lies.
    QString problem;
    const std::optional<QByteArray> audio = test::audioFixture(QStringLiteral("cbr.mp3"), &problem);
    ASSERT_TRUE(audio) << problem.toStdString();
    const auto names = std::initializer_list<std::pair<const QString, Value>>{
        {key::Name, QStringLiteral("Song")}, {key::Artist, QStringLiteral("A")}, {key::Album, QStringLiteral("Album")}};
    const DictionaryPtr web = song(QStringLiteral("web"), names);
    web->set(key::Location, QStringLiteral("http://example.com/song.mp3"));
    const DictionaryPtr local = song(QStringLiteral("local"), names);
    // Both records have the same names, so filePath() gives the same answer for either. The file
    // is written for the local song, and whether a record may touch it has to be decided by its
    // Location and its download state, not by the file being there.
    const QString path = filePath(*local);
    ASSERT_TRUE(writeFile(path, *audio));
    const QString location = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    local->set(key::Location, location);
    showLibrary({web, local});
    const QString titleBefore = metadataForPath(path).title.value_or(QString());

    const auto webRow = [&] { return int(ids(manager->items()).indexOf(QStringLiteral("web"))); };
    // Name and artist are tried one after the other because the first changes the file name and
    // the second the folder. The loop variable hides the column() helper inside this loop, so
    // identifiers are passed on as they are.
    for (const QString &column : {key::Name, key::Artist}) {
        SCOPED_TRACE(column.toStdString());
        manager->tableViewSetObjectValue(table, QStringLiteral("Renamed"), column, webRow());
        const RecordPtr edited = manager->library()->dictionary(QStringLiteral("web"));
        EXPECT_EQ(edited->string(column), QStringLiteral("Renamed"));
        EXPECT_FALSE(QFileInfo::exists(filePath(*edited))) << "nothing moved to the web song's new path";
        EXPECT_EQ(readFile(path), *audio) << "neither moved nor retagged";
        EXPECT_EQ(metadataForPath(path).title.value_or(QString()), titleBefore);
        EXPECT_EQ(manager->library()->dictionary(QStringLiteral("local"))->string(key::Location), location);
        // The old value is put back so that the second pass again starts with both songs leading
        // to the same path. Otherwise the artist edit would start from a path that no longer
        // collides and would prove nothing.
        manager->tableViewSetObjectValue(table, column == key::Name ? QStringLiteral("Song") : QStringLiteral("A"), column,
                                         webRow());
    }
}

TEST_F(TrackTableCellsTest, EditedSongsWithoutAnIDNeverReplaceEachOther)
{
    // Web answers may lack IDs; two such songs edited one after the other.
    const ArrayPtr results = Array::create({Dictionary::create({{key::Name, QStringLiteral("First")}}),
                                            Dictionary::create({{key::Name, QStringLiteral("Second")}})});
    manager->setSearches(Array::create({Dictionary::create(
        {{key::ID, 700}, {key::Kind, 1}, {key::Name, QStringLiteral("Air")}, {key::Tracks, results}})}));
    manager->setSource(PWSourceRecentSearches);
    manager->setCurrentPlaylistIndex(0);
    // One song with an ID is placed in the library beforehand, so the key list has something to
    // keep. If an edit stored either search result, the list would no longer be just "kept".
    manager->library()->set(QStringLiteral("kept"), song(QStringLiteral("kept"), {{key::Name, QStringLiteral("Kept")}}));

    manager->tableViewSetObjectValue(table, QStringLiteral("One"), key::Name, 0);
    manager->tableViewSetObjectValue(table, QStringLiteral("Two"), key::Name, 1);
    EXPECT_FALSE(manager->library()->contains(QString())) << "nothing is stored under an empty key";
    EXPECT_EQ(manager->library()->keys(), strings({"kept"}));
    // The edits do reach the rows. Songs without an ID are changed where they stand in the search,
    // and each keeps its own name, which would fail if both shared one library slot.
    EXPECT_EQ(manager->items()->dictionaryAt(0)->string(key::Name), QStringLiteral("One"));
    EXPECT_EQ(manager->items()->dictionaryAt(1)->string(key::Name), QStringLiteral("Two"));
    EXPECT_FALSE(owner.calls.contains(QStringLiteral("updateNowplayingTrack"))) << "nothing plays, so nothing is its ID";
}

TEST_F(TrackTableCellsTest, ATagKeepsItsVersionWhenTheEditWritesIt)
{
    QString problem;
    const std::optional<QByteArray> audio = test::audioFixture(QStringLiteral("cbr.mp3"), &problem);
    ASSERT_TRUE(audio) << problem.toStdString();
    // Both versions run through the same steps, so a tag writer that upgrades each file to one
    // version fails in one of the two passes.
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        showPlaylist(1);
        // A playlist row is the library's own record, so the changes made here reach the song that
        // the edit will find, and filePath() on the same pointer gives the new path once the edit
        // is done.
        const DictionaryPtr record = manager->items()->dictionaryAt(0);
        record->set(key::Name, QStringLiteral("Old"));
        record->set(key::Album, QStringLiteral("Album"));
        record->set(key::Downloaded, true); // the web song's own copy
        const QString path = filePath(*record);
        // The fixture's own tag is cut off first, so that the built tag is the one at the front of
        // the file and no second version is left behind it.
        ASSERT_TRUE(writeFile(path, id3v2Tag(version, "Old", "A", "Album") + withoutID3v2(*audio)));
        // This proves that the hand-built tag can be read before anything is edited. A failure
        // later on then points to the edit and not to the test's own bytes.
        ASSERT_EQ(metadataForPath(path).authors, strings({"A"}));

        manager->tableViewSetObjectValue(table, QStringLiteral("New"), key::Name, 0);
        const QString moved = filePath(*record);
        const QByteArray written = readFile(moved);
        ASSERT_TRUE(written.startsWith("ID3")) << moved.toStdString();
        // The byte after the three letters "ID3" is the tag's major version, here 3 or 4.
        EXPECT_EQ(int(written.at(3)), version);
        EXPECT_EQ(metadataForPath(moved).title, QStringLiteral("New"));
        EXPECT_EQ(metadataForPath(moved).authors, strings({"A"}));
        EXPECT_EQ(metadataForPath(moved).album, QStringLiteral("Album"));
        // The folder is emptied so that the next version's file does not meet the one just moved
        // to the same name "New".
        QDir(musicFolderPath()).removeRecursively();
    }
}

TEST_F(TrackTableCellsTest, EditingAColumnWithoutATagStillWritesTheRecordAndSaves)
{
    QString problem;
    const std::optional<QByteArray> audio = test::audioFixture(QStringLiteral("cbr.mp3"), &problem);
    ASSERT_TRUE(audio) << problem.toStdString();
    const DictionaryPtr record = song(QStringLiteral("g"), {{key::Name, QStringLiteral("Song")}, {key::Artist, QStringLiteral("A")},
                                                            {key::Album, QStringLiteral("B")}});
    const QString path = filePath(*record);
    ASSERT_TRUE(writeFile(path, *audio));
    const MediaMetadata tagsBefore = metadataForPath(path);
    // showPlaylist() replaces the whole library, so the song under test is added after it. The
    // playlist is then pointed at this one ID and shown again to make its row.
    showPlaylist(1);
    manager->library()->set(QStringLiteral("g"), record);
    manager->playlists()->dictionaryAt(0)->set(key::Tracks, Array::fromStrings(strings({"g"})));
    manager->setCurrentPlaylistIndex(0);

    // The genre plays no part in the file's path, so the file has to stay where it is. The title
    // and the artists in its tag are compared before and after to show that the edit wrote nothing
    // else over them.
    manager->tableViewSetObjectValue(table, QStringLiteral("Jazz"), key::Genre, 0);
    EXPECT_EQ(record->string(key::Genre), QStringLiteral("Jazz")) << "a playlist row is the library's record";
    EXPECT_TRUE(QFileInfo(path).isFile());
    const MediaMetadata tagsAfter = metadataForPath(path);
    EXPECT_EQ(tagsAfter.title, tagsBefore.title);
    EXPECT_EQ(tagsAfter.authors, tagsBefore.authors);
    EXPECT_TRUE(tagsAfter.hasMediaTypes);
    EXPECT_TRUE(saved());
}

TEST_F(TrackTableCellsTest, EditingARecentSearchRowPutsItIntoTheLibrary)
{
    // A search holds whole records in its Tracks, not IDs as a playlist does, so its songs need
    // not be in the library at all. The first edit is what brings one in.
    const ArrayPtr results = Array::create({song(QStringLiteral("r0"), {{key::Name, QStringLiteral("First")}}),
                                            song(QStringLiteral("r1"), {{key::Name, QStringLiteral("Second")}})});
    manager->setSearches(Array::create({Dictionary::create(
        {{key::ID, 700}, {key::Kind, 1}, {key::Name, QStringLiteral("Air")}, {key::Tracks, results}})}));
    manager->setSource(PWSourceRecentSearches);
    manager->setCurrentPlaylistIndex(0);
    ASSERT_FALSE(manager->library()->contains(QStringLiteral("r1")));

    manager->tableViewSetObjectValue(table, QStringLiteral("Renamed"), key::Name, 1);
    const RecordPtr stored = manager->library()->dictionary(QStringLiteral("r1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->string(key::Name), QStringLiteral("Renamed"));
    // The default of -1 tells a missing position from a stored one, so 1 can come only from the
    // row's own Index.
    EXPECT_EQ(stored->integer(key::Index, -1), 1) << "the row's copy, with its position";
    // The pointers are compared: the library took the very record the row shows, so from here on a
    // change to one is a change to the other.
    EXPECT_EQ(stored, manager->items()->dictionaryAt(1));
    EXPECT_EQ(model->index(1, column(key::Name)).data().toString(), QStringLiteral("Renamed"));
    EXPECT_FALSE(owner.calls.contains(QStringLiteral("updateNowplayingTrack"))) << "not the playing song";
    EXPECT_TRUE(saved());
}

TEST_F(TrackTableCellsTest, AnEditOfACopyChangesOnlyItsColumnOnTheLibrarysRecord)
{
    // The row edited is a copy of a song the library holds: a recent search's (made from the
    // service's answer, without the song's download) or a Library row made before the library's
    // record gained a favourite, plays and a genre, or before its file was renamed. The file the
    // edit retags and moves is the one the library's record names.
    QString problem;
    const std::optional<QByteArray> audio = test::audioFixture(QStringLiteral("cbr.mp3"), &problem);
    ASSERT_TRUE(audio) << problem.toStdString();
    // The three kinds differ in what the row lacks. SearchRow misses the download and the extra
    // fields, StaleLibraryRow misses them because they came after the rows were made, and
    // RowBeforeARename also carries the old name and the old file's Location.
    enum class Copy { SearchRow, StaleLibraryRow, RowBeforeARename };
    const struct {
        Copy copy;
        QString column;
    } cases[] = {{Copy::SearchRow, key::Artist},        {Copy::SearchRow, key::Genre},
                 {Copy::StaleLibraryRow, key::Name},    {Copy::StaleLibraryRow, key::Album},
                 {Copy::RowBeforeARename, key::Artist}, {Copy::RowBeforeARename, key::Genre}};
    const QString id = QStringLiteral("0123456789abcdef");
    const QString value = QStringLiteral("Edited");
    // These fields are added to the library's record and never to the row. An edit that stored the
    // row in place of the record would lose all three, and the comparison at the end would show
    // it.
    const auto gained = [](Record &song) {
        song.set(key::Favorite, true);
        song.set(key::PlayCount, 12);
        song.set(key::Genre, QStringLiteral("Jazz"));
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(testing::Message() << int(entry.copy) << " " << entry.column.toStdString());
        // The manager lives on through all six passes, so the files and the library file of the
        // pass before are cleared here. Without this a file left at the same path could make a
        // failed move look right, and saved() could report an older save.
        clean();
        const bool local = entry.copy == Copy::RowBeforeARename;
        const DictionaryPtr held = song(id, {{key::Name, QStringLiteral("Song")}, {key::Artist, QStringLiteral("A")},
                                             {key::Album, QStringLiteral("Album")}});
        if (local)
            held->set(key::Location, QUrl::fromLocalFile(filePath(*held)).toString(QUrl::FullyEncoded));
        else
            held->set(key::Location, QStringLiteral("http://example.com/song.mp3"));
        ASSERT_TRUE(writeFile(filePath(*held), *audio));
        // A look-alike: another web song of the same names, never downloaded.
        const DictionaryPtr twin = song(QStringLiteral("twin"), {{key::Name, QStringLiteral("Song")},
                                                                 {key::Artist, QStringLiteral("A")},
                                                                 {key::Album, QStringLiteral("Album")},
                                                                 {key::Location, QStringLiteral("http://example.com/twin.mp3")},
                                                                 {key::PlayCount, 3}});
        // The twin's state is kept as a deep copy because the library holds the twin record
        // itself. Comparing it with itself at the end would always succeed.
        const DictionaryPtr twinBefore = twin->deepCopy();

        if (entry.copy == Copy::SearchRow) {
            // The search's answer is copied before the download and the extra fields are added, so
            // it stays without them. In the search it follows the twin, which puts the song at row
            // 1, so an edit that always took the first row would hit the twin.
            const DictionaryPtr answer = held->deepCopy();
            held->set(key::Downloaded, true);
            gained(*held);
            manager->setLibrary(Dictionary::create({{id, held}, {QStringLiteral("twin"), twin}}));
            manager->setSearches(Array::create({Dictionary::create(
                {{key::ID, 700}, {key::Kind, 1}, {key::Name, QStringLiteral("Song")},
                 {key::Tracks, Array::create({twin->deepCopy(), answer})}})}));
            manager->setSource(PWSourceRecentSearches);
            manager->setCurrentPlaylistIndex(0);
        } else {
            if (local) {
                // The file just written under "Song" is replaced by one under "Old", so the rows
                // are made while record, Location and file all agree on the old name.
                ASSERT_TRUE(QFile::remove(filePath(*held)));
                held->set(key::Name, QStringLiteral("Old"));
                held->set(key::Location, QUrl::fromLocalFile(filePath(*held)).toString(QUrl::FullyEncoded));
                ASSERT_TRUE(writeFile(filePath(*held), *audio));
            }
            // The rows are made here as copies. What is done to the held record after this line
            // reaches the library but not the rows, which is how the stale state arises.
            showLibrary({held, twin});
            // After the rows were made, the library's record changes: the web song's download
            // ends, the local song is renamed (elsewhere, its file with it).
            gained(*held);
            if (local) {
                const QString oldFile = filePath(*held);
                // The old path is taken before the name changes, since filePath() follows the
                // name. The order after that is name, file, Location, which ends with record and
                // disk agreeing on "Song" while the row still says "Old".
                held->set(key::Name, QStringLiteral("Song"));
                ASSERT_TRUE(QFile::rename(oldFile, filePath(*held)));
                held->set(key::Location, QUrl::fromLocalFile(filePath(*held)).toString(QUrl::FullyEncoded));
            } else {
                held->set(key::Downloaded, true);
            }
        }
        // This copy is the library's record just before the edit, the starting point for the
        // expected result. The held record cannot serve, because the edit may change it in place.
        const DictionaryPtr before = held->deepCopy();
        const QString oldPath = filePath(*held);
        const int row = int(ids(manager->items()).indexOf(id));
        ASSERT_GE(row, 0);
        // Pointers are compared here to make sure that the setup worked. If the row were the
        // library's own record, nothing could be stale and the checks below would pass without
        // testing anything.
        ASSERT_NE(manager->items()->dictionaryAt(row), held) << "the row is a copy";
        ASSERT_EQ(manager->items()->dictionaryAt(row)->string(key::Name), local ? QStringLiteral("Old") : QStringLiteral("Song"));

        manager->tableViewSetObjectValue(table, value, entry.column, row);

        // The whole rule in one record: the library's state before the edit, the one edited column
        // changed, and for a local song the Location of the moved file. A stale "Old" from the row
        // would show up here as a second changed field.
        const DictionaryPtr expected = before->deepCopy();
        expected->set(entry.column, value);
        const QString newPath = filePath(*expected);
        if (local)
            expected->set(key::Location, QUrl::fromLocalFile(newPath).toString(QUrl::FullyEncoded));
        const RecordPtr stored = manager->library()->dictionary(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, *expected);
        EXPECT_TRUE(QFileInfo(newPath).isFile()) << "the file the library's record names moved";
        // A genre edit leaves both paths equal, and then the file must exist and not be gone. The
        // old path is therefore checked only when the edit changed it. No tag is checked for the
        // genre either.
        if (newPath != oldPath) {
            EXPECT_FALSE(QFileInfo::exists(oldPath));
        }
        const MediaMetadata tags = metadataForPath(newPath);
        if (entry.column == key::Name) {
            EXPECT_EQ(tags.title, value);
        } else if (entry.column == key::Artist) {
            EXPECT_EQ(tags.authors, QStringList{value});
        } else if (entry.column == key::Album) {
            EXPECT_EQ(tags.album, value);
        }
        EXPECT_EQ(*manager->library()->dictionary(QStringLiteral("twin")), *twinBefore);
        EXPECT_TRUE(saved());
        // A Library edit rebuilds the browser, so the row number from before may no longer fit and
        // the song is found through the index path. A search keeps its rows, and the old row
        // number still holds.
        if (entry.copy != Copy::SearchRow) {
            const int selected = manager->currentIndexPath().last();
            ASSERT_GE(selected, 0) << "the edited song is chosen among the rebuilt rows";
            EXPECT_EQ(manager->items()->dictionaryAt(selected)->string(key::ID), id);
        } else {
            EXPECT_EQ(manager->items()->dictionaryAt(row)->string(entry.column), value) << "the row shows the edit";
        }
    }
}

TEST_F(TrackTableCellsTest, EmptyOrNonTextEditsChangeNothing)
{
    showPlaylist(2);
    const DictionaryPtr before = manager->items()->dictionaryAt(0)->deepCopy();
    // The number 7 is in the list because a QVariant would gladly turn it into the text "7". What
    // is accepted goes by the value's own type, not by whether it can be converted. The empty
    // string shows that a name cannot be erased this way.
    const QVariant refused[] = {QVariant(), QVariant(QString()), QVariant(7), QVariant(strings({"x"}))};
    for (const QVariant &value : refused) {
        SCOPED_TRACE(value.typeName() ? value.typeName() : "invalid");
        manager->tableViewSetObjectValue(table, value, key::Name, 0);
        EXPECT_EQ(*manager->items()->dictionaryAt(0), *before);
        EXPECT_FALSE(saved());
    }
    // An edit that names no row, or comes from a browser list, changes no record.
    manager->tableViewSetObjectValue(table, QStringLiteral("x"), key::Name, 5);
    manager->tableViewSetObjectValue(manager->artistsTableView(), QStringLiteral("x"), key::Name, 0);
    EXPECT_EQ(*manager->items()->dictionaryAt(0), *before);
    // saved() covers both calls above, as nothing asked it in between.
    EXPECT_TRUE(saved()) << "the browser list's edit only saves";
    // Only the names are editable in the table.
    EXPECT_TRUE(model->flags(model->index(0, column(key::Artist))) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(model->index(0, column(key::Duration))) & Qt::ItemIsEditable);
    // Setting data on a column that is not editable is refused by the model itself, so the edit
    // does not depend on the view having checked the flags first.
    EXPECT_FALSE(model->setData(model->index(0, column(key::PlayCount)), QStringLiteral("9")));
}

TEST_F(TrackTableCellsTest, AnEditorStartsFromTheStoredNameAndCommitsIntoTheRecord)
{
    showLibrary({song(QStringLiteral("a"), {{key::Name, QStringLiteral("Song")}})});
    manager->view()->show();
    manager->view()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(manager->view())); // an editor that loses the focus closes
    const QModelIndex artist = model->index(0, column(key::Artist));
    EXPECT_EQ(artist.data().toString(), QStringLiteral("Unknown Artist"));
    table->setCurrentIndex(artist);
    table->edit(artist);
    // Item views create their editors as children of the viewport, so the open editor is found
    // there.
    auto *editor = table->viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QString()) << "not the stand-in text";
    editor->setText(QStringLiteral("Zed"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the delegate commits on the next turn of the loop
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("a"))->string(key::Artist), QStringLiteral("Zed"));
    EXPECT_EQ(manager->allArtists(), strings({"All (1 Artists)", "Zed"}));
}

TEST_F(TrackTableCellsTest, AnOpenEditorCommitsToItsSongWhenTheRowsAreRebuiltUnderIt)
{
    showLibrary({song(QStringLiteral("b"), {{key::Name, QStringLiteral("Beta")}}),
                 song(QStringLiteral("c"), {{key::Name, QStringLiteral("Gamma")}})});
    // Sorting by name fixes the rows: "Beta" is at row 0 now, and a song called "Alpha" will push
    // it to row 1.
    manager->setSortDescriptors({{key::Name, true}});
    manager->view()->show();
    manager->view()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(manager->view()));
    const QModelIndex name = model->index(0, column(key::Name));
    ASSERT_EQ(name.data().toString(), QStringLiteral("Beta"));
    table->setCurrentIndex(name);
    table->edit(name);
    auto *editor = table->viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("Bravo"));

    // A download of a song shown elsewhere ends meanwhile: it joins the library, and its row
    // comes first under the open editor.
    const DictionaryPtr downloaded = song(QStringLiteral("a"), {{key::Name, QStringLiteral("Alpha")}});
    manager->exportedFile(downloaded);
    // The trap is set only if row 0 really changed hands. The editor was opened on "Beta" at row
    // 0, and that row now shows "Alpha".
    ASSERT_EQ(model->index(0, column(key::Name)).data().toString(), QStringLiteral("Alpha"));

    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    // An edit committed by row number would rename "Alpha" to "Bravo". The commit has to follow
    // the song the editor was opened for, wherever its row went. The third song is checked to rule
    // out a slip by one row.
    EXPECT_EQ(downloaded->string(key::Name), QStringLiteral("Alpha")) << "the song now at the row is not touched";
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("b"))->string(key::Name), QStringLiteral("Bravo"));
    EXPECT_EQ(manager->library()->dictionary(QStringLiteral("c"))->string(key::Name), QStringLiteral("Gamma"));
}

// --- Sorting

TEST_F(TrackTableCellsTest, SortingThePlayingPlaylistChangesWhatPlaysNext)
{
    showPlaylist(4); // names: Song z, Song y, Song x, Song w
    owner.play(manager->items()->dictionaryAt(1), 600, PWSourcePlaylists);
    // The snapshot gets its own array holding the same records. That is what lets the checks tell
    // a new order apart from a shared array.
    owner.nowPlayingSnapshot->set(key::PlaylistItems, manager->items()->shallowCopy());
    // Rows 0 and 2 hold s0 and s2. After the sort the order is s3, s2, s1, s0, so the same two
    // songs are found at rows 3 and 1.
    table->selectionModel()->select(model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(model->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const ArrayPtr rows = manager->items();

    manager->setSortDescriptors({{key::Name, true}, {key::Index, true}});
    // The array must stay the same object, since this test and others hold on to it across a sort.
    // A new array would leave them with the old order.
    EXPECT_EQ(manager->items(), rows) << "sorted in place";
    EXPECT_EQ(ids(rows), strings({"s3", "s2", "s1", "s0"}));
    const ArrayPtr next = owner.nowPlayingSnapshot->array(key::PlaylistItems);
    ASSERT_EQ(next->size(), 4);
    for (qsizetype i = 0; i < 4; ++i)
        EXPECT_EQ(next->dictionaryAt(i), rows->dictionaryAt(i)) << "the same records in the new order";
    EXPECT_NE(next, rows) << "a copy of the array, not the rows themselves";
    // The number shown in the Index column is the row's position plus one, whatever the sort. The
    // Index stored in each record keeps the list's own order, which is why sorting by it further
    // down can bring back s0, s1, s2, s3.
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(model->index(row, column(key::Index)).data().toString(), QString::number(row + 1));
    EXPECT_EQ(model->index(0, column(key::Name)).data().toString(), QStringLiteral("Song w"));
    EXPECT_EQ(selectedRows(table), (QList<int>{1, 3})) << "the songs stay selected";

    // Back in the list's own order.
    manager->setSortDescriptors({{key::Index, true}, {key::Name, true}});
    EXPECT_EQ(ids(owner.nowPlayingSnapshot->array(key::PlaylistItems)), strings({"s0", "s1", "s2", "s3"}));
    EXPECT_EQ(selectedRows(table), (QList<int>{0, 2}));
}

TEST_F(TrackTableCellsTest, SortingTheLibraryOrAnotherListLeavesWhatPlaysNext)
{
    showLibrary({song(QStringLiteral("a"), {{key::Name, QStringLiteral("z")}}),
                 song(QStringLiteral("b"), {{key::Name, QStringLiteral("y")}})});
    // A separate array is kept as the playing order, so sorting the rows in place cannot reach it.
    // Should the snapshot be touched, either its pointer or its order would differ.
    const ArrayPtr playingOrder = manager->items()->shallowCopy();
    owner.play(playingOrder->dictionaryAt(0), PWSourceLibrary, PWSourceLibrary);
    owner.nowPlayingSnapshot->set(key::PlaylistItems, playingOrder);
    manager->setSortDescriptors({{key::Name, true}});
    EXPECT_EQ(ids(manager->items()), strings({"b", "a"}));
    EXPECT_EQ(owner.nowPlayingSnapshot->array(key::PlaylistItems), playingOrder);
    EXPECT_EQ(ids(playingOrder), strings({"a", "b"}));

    showPlaylist(3);
    // The uid 601 differs from the 600 of the list being shown. Sorting must update the snapshot
    // only when the shown list is the playing one, and here it is not.
    owner.play(manager->items()->dictionaryAt(0), 601, PWSourcePlaylists); // a list not shown
    owner.nowPlayingSnapshot->set(key::PlaylistItems, playingOrder);
    manager->setSortDescriptors({{key::Name, false}});
    EXPECT_EQ(owner.nowPlayingSnapshot->array(key::PlaylistItems), playingOrder);
}

TEST_F(TrackTableCellsTest, HeaderClicksPutTheirColumnFirstAndTurnItRound)
{
    showPlaylist(3);
    manager->view()->resize(1400, 300); // every column in sight
    manager->view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(manager->view()));
    auto *header = qobject_cast<JXTableHeaderView *>(table->horizontalHeader());
    ASSERT_NE(header, nullptr) << "the tracks table has the drawn header";
    auto clickAt = [&](int x) { QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2)); };
    // The click goes to the middle of the section, away from its edges, where a header would take
    // it for the start of a resize.
    auto clickHeader = [&](const QString &identifier) {
        const int section = column(identifier);
        clickAt(header->sectionViewportPosition(section) + header->sectionSize(section) / 2);
    };
    // The column the header marks as the primary sort column, and its direction.
    auto marked = [&]() -> std::pair<QString, bool> {
        for (int section = 0; section < header->count(); ++section)
            if (JXTableHeaderCell *cell = header->headerCell(section); cell && cell->isSelected())
                return {cell->identifier(), cell->sortAscending()};
        return {};
    };
    using Descriptors = PWDataManager::SortDescriptors;
    EXPECT_EQ(manager->sortDescriptors(), (Descriptors{{key::Index, true}})) << "a list is first shown in its order";
    EXPECT_EQ(marked(), std::pair(key::Index, true));
    clickHeader(key::Name);
    // The new column goes to the front and the earlier one stays behind it to settle ties. A
    // second click on a column that is already first turns its direction round and leaves the rest
    // alone.
    EXPECT_EQ(manager->sortDescriptors(), (Descriptors{{key::Name, true}, {key::Index, true}}));
    EXPECT_EQ(ids(manager->items()), strings({"s2", "s1", "s0"}));
    EXPECT_EQ(marked(), std::pair(key::Name, true));
    clickHeader(key::Name);
    EXPECT_EQ(manager->sortDescriptors(), (Descriptors{{key::Name, false}, {key::Index, true}}));
    EXPECT_EQ(ids(manager->items()), strings({"s0", "s1", "s2"}));
    EXPECT_EQ(marked(), std::pair(key::Name, false));
    clickHeader(DL); // nothing to sort by
    EXPECT_EQ(manager->sortDescriptors(), (Descriptors{{key::Name, false}, {key::Index, true}}));
    EXPECT_EQ(marked(), std::pair(key::Name, false));
    clickHeader(key::Index);
    // A column that was not first starts ascending when it is clicked. Further down "Name" comes
    // back as ascending although it was last left descending, so the old direction is not
    // remembered.
    EXPECT_EQ(manager->sortDescriptors(), (Descriptors{{key::Index, true}, {key::Name, false}}));
    EXPECT_EQ(marked(), std::pair(key::Index, true));

    // The narrow favourite and marker columns beside "Index" pass their clicks on: one left of
    // the middle to "Index", one right of it to "Name".
    ASSERT_EQ(header->sectionViewportPosition(column(key::Favorite)), 40);
    ASSERT_EQ(header->sectionViewportPosition(column(Playing)), 59);
    clickAt(45);
    // The click at 45 falls in the favourite column, which begins at 40. It counts as a click on
    // "Index", already first and ascending, so it turns to descending. The one at 65 falls in the
    // marker column, which begins at 59, and brings "Name" to the front.
    EXPECT_EQ(manager->sortDescriptors().first(), (QPair<QString, bool>(key::Index, false)));
    clickAt(65);
    EXPECT_EQ(manager->sortDescriptors().first(), (QPair<QString, bool>(key::Name, true)));
}

// --- Dragging rows

TEST_F(TrackTableCellsTest, ADragCarriesTheRowPositionsAsAKeyedArchive)
{
    showLibrary({song(QStringLiteral("a"), {}), song(QStringLiteral("b"), {}), song(QStringLiteral("c"), {}),
                 song(QStringLiteral("d"), {})});
    // The rows are given out of order and with two cells each, four indexes in all. The archive
    // holds a set, so it comes back as 1 and 3, ascending and without repeats.
    const std::unique_ptr<QMimeData> drag = dragRows({3, 1});
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->formats(), QStringList{TableViewDataType});
    QString problem;
    const auto rows = KeyedArchive::unarchiveIndexSet(drag->data(TableViewDataType), &problem);
    ASSERT_TRUE(rows) << problem.toStdString();
    EXPECT_EQ(*rows, (IndexSet{1, 3})) << "each row once, whatever the cells dragged";
    EXPECT_EQ(model->mimeTypes(), QStringList{TableViewDataType});
    // Refusal is asked of the model with a drag it made itself, so the data is fine and the source
    // alone is the reason.
    EXPECT_FALSE(model->canDropMimeData(drag.get(), Qt::MoveAction, 0, 0, {})) << "the Library is not reordered";
}

TEST_F(TrackTableCellsTest, DroppingRowsReordersThePlaylist)
{
    struct Case {
        int row;             // the drop row; -1 with a parent row is a drop onto that row
        int onto;
        QStringList order;
        QList<int> selected;
    };
    // Rows 2 and 3 are moved each time. The drop row counts positions before the move, so moved
    // rows above it are taken off: dropping at 5 puts them at 5 - 2 = 3, and dropping at 3 puts
    // them at 3 - 1 = 2, where they already were. Dropping at 0 or onto row 1 has none above and
    // needs no correction.
    const Case cases[] = {
        {0, -1, strings({"s2", "s3", "s0", "s1", "s4"}), {0, 1}},
        {5, -1, strings({"s0", "s1", "s4", "s2", "s3"}), {3, 4}},
        {-1, -1, strings({"s0", "s1", "s4", "s2", "s3"}), {3, 4}},  // below the last row
        {-1, 1, strings({"s0", "s2", "s3", "s1", "s4"}), {1, 2}},   // onto row 1: above it
        {3, -1, strings({"s0", "s1", "s2", "s3", "s4"}), {2, 3}},   // in the middle of the rows moved
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order.join(u' ').toStdString());
        // The playlist is built anew on each pass, since the drop before changed both its order
        // and its records.
        showPlaylist(5);
        const std::unique_ptr<QMimeData> drag = dragRows({2, 3});
        const QModelIndex parent = c.onto >= 0 ? model->index(c.onto, 0) : QModelIndex();
        ASSERT_TRUE(model->canDropMimeData(drag.get(), Qt::MoveAction, c.row, 0, parent));
        ASSERT_TRUE(model->dropMimeData(drag.get(), Qt::MoveAction, c.row, 0, parent));
        EXPECT_EQ(ids(manager->items()), c.order);
        // The stored playlist must follow the rows. If only the shown rows moved, the old order
        // would return the next time the list is shown.
        EXPECT_EQ(manager->playlists()->dictionaryAt(0)->array(key::Tracks)->toStringList(), c.order);
        EXPECT_EQ(selectedRows(table), c.selected);
        for (qsizetype i = 0; i < 5; ++i) {
            const DictionaryPtr row = manager->items()->dictionaryAt(i);
            // Positions are numbered afresh after a drop. A sort by Index goes by these numbers,
            // so stale ones would undo the move.
            EXPECT_EQ(row->integer(key::Index, -1), i);
            EXPECT_NE(row, manager->library()->dictionary(row->string(key::ID))) << "the rows are copies now";
        }
        // Each accepted drop saves, the last case included, although it leaves the order as it
        // was.
        EXPECT_TRUE(saved());
    }
}

TEST_F(TrackTableCellsTest, DropsAreRefusedOutsideAPlaylistInItsOwnOrder)
{
    showPlaylist(3);
    std::unique_ptr<QMimeData> drag = dragRows({0});
    // The drop is tried at row 2 every time, so the answers differ only by the sort state or by
    // the data dragged.
    auto allowed = [&](const QMimeData *data) { return model->canDropMimeData(data, Qt::MoveAction, 2, 0, {}); };
    EXPECT_TRUE(allowed(drag.get()));
    manager->setSortDescriptors({{key::Name, true}, {key::Index, true}});
    EXPECT_FALSE(allowed(drag.get())) << "sorted by name";
    // Asking first is up to the view, so dropMimeData() has to refuse by itself as well.
    EXPECT_FALSE(model->dropMimeData(drag.get(), Qt::MoveAction, 2, 0, {}));
    manager->setSortDescriptors({{key::Index, false}});
    EXPECT_FALSE(allowed(drag.get())) << "turned round, the shown order is not the list's";
    manager->setSortDescriptors({{key::Index, true}});
    EXPECT_TRUE(allowed(drag.get()));

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp3"))});
    EXPECT_FALSE(allowed(&files)) << "only rows of the table";

    // What cannot be read, or names no row, moves nothing.
    const QStringList before = ids(manager->items());
    // Both pieces of data carry the right type, so they get past a check of the format. The first
    // cannot be unarchived; the second reads well but names rows 7 and 9 of a list with three.
    QMimeData garbage;
    garbage.setData(TableViewDataType, QByteArrayLiteral("bplist00 not really"));
    QMimeData beyond;
    beyond.setData(TableViewDataType, KeyedArchive::archivedDataWithIndexSet({7, 9}));
    for (QMimeData *data : {&garbage, &beyond}) {
        EXPECT_FALSE(model->dropMimeData(data, Qt::MoveAction, 0, 0, {}));
        EXPECT_EQ(ids(manager->items()), before);
    }
    // This covers the test from its start: showing the list, sorting it and the refused drops
    // together write no library file.
    EXPECT_FALSE(saved());
}

TEST_F(TrackTableCellsTest, DroppingRowsOfThePlayingPlaylistKeepsTheSnapshotInStep)
{
    showPlaylist(4);
    // A song the playlist names but the library no longer holds drops out of the list.
    manager->playlists()->dictionaryAt(0)->set(key::Tracks, Array::fromStrings(strings({"s0", "gone", "s1", "s2", "s3"})));
    manager->setCurrentPlaylistIndex(0);
    // The missing song gets no row, so the four rows are s0, s1, s2, s3, and row 3 is s3 even
    // though it stands fifth in the stored list.
    const RecordPtr playing = manager->items()->dictionaryAt(3);
    owner.play(playing, 600, PWSourcePlaylists);
    manager->setCurrentPlaylistIndex(0);

    const std::unique_ptr<QMimeData> drag = dragRows({3});
    ASSERT_TRUE(model->dropMimeData(drag.get(), Qt::MoveAction, 0, 0, {}));
    // The stored list is written from the rows, so the ID without a song is gone from it after the
    // drop.
    EXPECT_EQ(manager->playlists()->dictionaryAt(0)->array(key::Tracks)->toStringList(),
              strings({"s3", "s0", "s1", "s2"}));
    // The playing record gets the new position too. The marker in a playlist goes by Index, so it
    // would otherwise stay on row 3, where s2 now stands.
    EXPECT_EQ(playing->integer(key::Index, -1), 0);
    const DictionaryPtr snapshot = owner.nowPlayingSnapshot;
    EXPECT_EQ(ids(snapshot->array(key::PlaylistItems)), strings({"s3", "s0", "s1", "s2"}));
    EXPECT_EQ(snapshot->array(key::PlaylistItems)->dictionaryAt(2)->integer(key::Index, -1), 2);
    // The snapshot still holds the very record that plays, compared by pointer, with its position
    // in PlaylistIndex moved from 3 to 0.
    EXPECT_EQ(snapshot->dictionary(key::Track), playing);
    EXPECT_EQ(snapshot->integer(key::PlaylistIndex, -1), 0);
    EXPECT_EQ(snapshot->integer(key::SourceType, -1), PWSourcePlaylists);
    EXPECT_TRUE(snapshot->array(key::IndexPath));
    EXPECT_EQ(cell(0, Playing).image, TrackCellImage::Speaker) << "the marker moved with the song";
}

TEST_F(TrackTableCellsTest, TheViewTakesADropAtTheRowUnderThePointer)
{
    showPlaylist(5);
    manager->view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(manager->view()));
    // Drags the rows as the view's own drag would and drops them at the upper edge of a row.
    auto dropAboveRow = [&](std::initializer_list<int> rows, int target) {
        const std::unique_ptr<QMimeData> drag = dragRows(rows);
        const QRect rect = table->visualRect(model->index(target, column(key::Name)));
        // One pixel below the row's upper edge is close enough for the view to read the drop as
        // "above this row". Nearer the middle it would count as a drop onto the row.
        const QPoint at(rect.center().x(), rect.top() + 1);
        // The events follow the order of a real drag. An enter comes first, since the view must
        // accept it before it looks at moves, and a drop is sent only after an accepted move.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, drag.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(table->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, drag.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(table->viewport(), &move);
        // A refused move ends the drag with a leave event, as happens when the pointer goes away,
        // so the view does not stay in its dragging state for the next call.
        if (!move.isAccepted()) {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(table->viewport(), &leave);
            return false;
        }
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, drag.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(table->viewport(), &drop);
        return drop.isAccepted();
    };
    // Row 4 goes above row 1. It comes from below, so no correction is needed and it ends at row
    // 1, where it is also selected.
    EXPECT_TRUE(dropAboveRow({4}, 1));
    EXPECT_EQ(ids(manager->items()), strings({"s0", "s4", "s1", "s2", "s3"}));
    EXPECT_EQ(selectedRows(table), (QList<int>{1}));

    manager->setSortDescriptors({{key::Name, true}, {key::Index, true}});
    const QStringList sorted = ids(manager->items());
    EXPECT_FALSE(dropAboveRow({0}, 3));
    EXPECT_EQ(ids(manager->items()), sorted);
}

// --- The picture

namespace {

// The first is the background of every second row, beginning with row 0; the rows between are
// white. The second is the colour of the column lines and of the line under the header.
const QColor kBlueGrey(242, 246, 250);
const QColor kLightGray(170, 170, 170);

// The darkest grey level among the pixels of a rectangle (255 for an empty one).
int darkest(const QImage &image, const QRect &rect)
{
    // The rectangle has to lie inside the picture, because QImage::pixel() has no defined result
    // outside it.
    int level = 255;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            level = std::min(level, qGray(image.pixel(x, y)));
    return level;
}

// The rightmost column of a rectangle with a pixel darker than `level`, or -1.
int rightmostDark(const QImage &image, const QRect &rect, int level)
{
    // Columns are searched from the right and the first hit ends the search. The comparison is
    // strict, so a pixel at exactly the given level does not count as dark.
    for (int x = rect.right(); x >= rect.left(); --x)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            if (qGray(image.pixel(x, y)) < level)
                return x;
    return -1;
}

} // namespace

TEST_F(TrackTableCellsTest, TheFilledTableHasTheListLookInTheView)
{
    showPlaylist(6);
    // The six rows are given one look each: a favourite with a duration, a broken link, a
    // downloaded song, a local song without an artist, a running download, and the playing song.
    // The samples below rely on these row numbers.
    const ArrayPtr rows = manager->items();
    rows->dictionaryAt(0)->set(key::Favorite, true);
    rows->dictionaryAt(0)->set(key::Duration, 215);
    rows->dictionaryAt(1)->set(key::BrokenLink, true);
    rows->dictionaryAt(2)->set(key::Downloaded, true);
    rows->dictionaryAt(3)->set(key::Location, QStringLiteral("file:///music/a.mp3"));
    rows->dictionaryAt(3)->set(key::Artist, QString());
    rows->dictionaryAt(4)->set(key::CanAbort, true);
    // The manager is made the parent of the indicator and deletes it, so the record may hold the
    // bare pointer for as long as the test runs.
    auto *progress = new PWDownloadProgress(manager.get());
    // A megabyte counts as 1048576 bytes here: 5242880 is 5 of them and 1572864 is 1.5, so the
    // cell must read "1.5 of 5.0 MB" and the bar stands at 30 percent.
    progress->setMaximum(5242880);
    progress->setValue(1572864);
    rows->dictionaryAt(4)->set(key::Progress, Dictionary::create({{key::Progress, Value::fromObject(progress)}}));
    owner.play(rows->dictionaryAt(5), 600, PWSourcePlaylists);
    // The records were changed behind the model's back, so the table has to be told to read them
    // again before it is drawn.
    manager->reloadData();
    QWidget *view = manager->view();
    view->resize(1100, 240);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    // The primary sort column's band has its own colours only while the application is active.
    QApplication::setActiveWindow(view);
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    table->selectRow(2);

    auto *header = qobject_cast<JXTableHeaderView *>(table->horizontalHeader());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->height(), 22);
    ASSERT_NE(qobject_cast<JXCornerView *>(header->cornerView()), nullptr);
    EXPECT_NE(qobject_cast<JXScroller *>(table->verticalScrollBar()), nullptr);
    EXPECT_NE(qobject_cast<JXScroller *>(table->horizontalScrollBar()), nullptr);
    EXPECT_EQ(model->index(4, column(key::Progress)).data(PWProgressCell::ProgressRole).value<QObject *>(), progress)
        << "the model answers the progress cell's role with the row's indicator";

    // The picture is converted to plain 32-bit RGB so that its pixels can be compared with opaque
    // colours without regard to the format the platform grabs in.
    const QImage online = table->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int rowHeight = table->rowHeight(0);
    // The sample point lies 20 pixels inside the Genre column, which has no text in any row, so a
    // pixel there shows the row's background alone.
    const int empty = table->columnViewportPosition(column(key::Genre)) + 20; // no record has a genre
    // The height is a multiple of the first row's height and not a lookup in the table, which is
    // why it also works for rows 6 and 7, below the six that exist.
    auto band = [&](const QImage &image, int row) { return QColor(image.pixel(empty, row * rowHeight + rowHeight / 2)); };
    EXPECT_EQ(band(online, 0), kBlueGrey);
    EXPECT_EQ(band(online, 1), QColor(Qt::white));
    EXPECT_NE(band(online, 2), kBlueGrey) << "the selected row";
    EXPECT_NE(band(online, 2), QColor(Qt::white));
    EXPECT_EQ(band(online, 3), QColor(Qt::white));
    EXPECT_EQ(band(online, 4), kBlueGrey);
    EXPECT_EQ(band(online, 6), kBlueGrey) << "the bands go on below the last row";
    EXPECT_EQ(band(online, 7), QColor(Qt::white));
    // Thin column lines and no row lines.
    const int nameRight = table->columnViewportPosition(column(key::Name)) + table->columnWidth(column(key::Name));
    // The line is the last pixel of the Name column, and it is looked for at row 7, where no
    // song's text can be mistaken for it.
    EXPECT_EQ(QColor(online.pixel(nameRight - 1, 7 * rowHeight + 5)), kLightGray);
    EXPECT_EQ(QColor(online.pixel(empty, rowHeight)), QColor(Qt::white)) << "row 1 starts without a line";

    // The progress cell: "1.5 of 5.0 MB" in the first 73 points, the bar after them.
    const QRect cellRect = table->visualRect(model->index(4, column(key::Progress)));
    const QRect textRect(cellRect.x(), cellRect.y(), PWProgressCell::kTextWidth, cellRect.height());
    QFont small = QApplication::font();
    small.setPixelSize(10);
    // The expected end is measured with the application's font at 10 pixels. The comparison below
    // allows 2 pixels either way, since the last glyph rarely fills its advance width exactly.
    const int textEnd = cellRect.x() + QFontMetrics(small).horizontalAdvance(QStringLiteral("1.5 of 5.0 MB"));
    EXPECT_LT(darkest(online, textRect), 100) << "black text";
    EXPECT_NEAR(rightmostDark(online, textRect, 160), textEnd, 2) << "as wide as the size text";
    const QRect barRect(cellRect.x() + PWProgressCell::kTextWidth, cellRect.y() + 2, cellRect.width() - PWProgressCell::kTextWidth,
                        cellRect.height() - 4);
    EXPECT_LT(darkest(online, barRect), 200) << "the bar is drawn";
    // The rectangle is drawn in by a pixel or two so that the column line on its right is left
    // out. Row 3 is a white one, and an empty cell there has nothing darker than 255.
    const QRect idleProgress = table->visualRect(model->index(3, column(key::Progress))).adjusted(1, 1, -2, -1);
    EXPECT_EQ(darkest(online, idleProgress), 255) << "a row without a download shows nothing there";
    // The speaker marks the playing row only.
    EXPECT_LT(darkest(online, table->visualRect(model->index(5, column(Playing)))), 200);
    // Row 0 is a tinted row, so an empty cell cannot reach 255. Its darkest level has to be the
    // grey of the band itself, (242 * 11 + 246 * 16 + 250 * 5) / 32 = 245.
    EXPECT_EQ(darkest(online, table->visualRect(model->index(0, column(Playing))).adjusted(1, 1, -2, -1)), qGray(kBlueGrey.rgb()));

    // The header: a white-to-grey band with a grey line under it, the embossed black title, and
    // the bands of "Index" and "Name" reaching over the narrow columns between them.
    const QImage heading = header->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The sample points avoid whatever is drawn on the bands: 150 pixels into the Name column is
    // past its title, and the favourite sample stays left of the arrow. At the same height two
    // points can then differ only by the band they belong to.
    const int nameX = header->sectionViewportPosition(column(key::Name));
    const int favoriteX = header->sectionViewportPosition(column(key::Favorite)) + 3; // left of the sort arrow
    const int markerX = header->sectionViewportPosition(column(Playing)) + 9;
    const int indexX = header->sectionViewportPosition(column(key::Index)) + 5;
    EXPECT_GT(qGray(heading.pixel(nameX + 150, 1)), qGray(heading.pixel(nameX + 150, 19)));
    // The header is 22 pixels high, so 21 is its last row, where the line runs.
    EXPECT_EQ(QColor(heading.pixel(nameX + 150, 21)), kLightGray);
    EXPECT_LT(darkest(heading, QRect(nameX + 2, 2, 60, 18)), 60) << "the title";
    // The narrow columns have no band of their own. The favourite column must match Index and the
    // marker column must match Name, the same division by which clicks on them are passed on.
    EXPECT_EQ(heading.pixel(favoriteX, 12), heading.pixel(indexX, 12)) << "the band of Index";
    EXPECT_EQ(heading.pixel(markerX, 12), heading.pixel(nameX + 150, 12)) << "the band of Name";
    EXPECT_NE(heading.pixel(indexX, 12), heading.pixel(nameX + 150, 12)) << "Index is the primary sort column";

    // Offline, the web songs' text turns grey (the local and the downloaded ones stay black).
    owner.online = false;
    table->viewport()->update();
    const QImage offline = table->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect webName = table->visualRect(model->index(0, column(key::Name)));
    const QRect localName = table->visualRect(model->index(3, column(key::Name)));
    EXPECT_LT(darkest(online, webName), 60);
    // The grey of 0.5 comes to about 128. The margin of 20 allows for text smoothing, which can
    // keep thin strokes from reaching the full colour.
    EXPECT_NEAR(darkest(offline, webName), 128, 20);
    EXPECT_LT(darkest(offline, localName), 60);
}
