// A library file that does not hold to the library's rules (records filed under a key other than
// their "ID", records without one, lists that are no lists) stays something the listener can
// show, change and clean up.

#include "PWDataManager.h"

#include "Alerts.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "TestDataManagerDelegate.h"

#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QTableView>

#include <gtest/gtest.h>

using namespace tunelo;
using tunelo::test::ScopedScriptedPresenter;
using tunelo::test::TestDataManagerDelegate;

namespace {

// Removes the whole folder around the library file, so the path must lead to a folder that holds
// nothing else of worth.
void removeLibraryFile()
{
    QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
}

// The record has no ID; callers add one where the test wants it, which is how "Without ID" comes
// to lack it.
DictionaryPtr song(const QString &name)
{
    return Dictionary::create({{key::Name, name},
                               {key::Artist, QStringLiteral("Artist")},
                               {key::Album, QStringLiteral("Album")},
                               {key::Location, QString(QStringLiteral("http://songs.invalid/") + name + QStringLiteral(".mp3"))}});
}

class DamagedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an earlier run may have left behind if it ended before its TearDown().
        removeLibraryFile();
        // Written by a run of its own, then read back as any start reads it.
        {
            // The writer lives in a block of its own, so it is gone before the manager under test
            // opens the same file.
            PWDataManager writer(QStringLiteral("TableView"), [] {});
            const DictionaryPtr sound = song(QStringLiteral("Sound"));
            sound->set(key::ID, QStringLiteral("x"));
            const DictionaryPtr misfiled = song(QStringLiteral("Misfiled"));
            misfiled->set(key::ID, QStringLiteral("x")); // the ID of another song, under a key of its own
            const DictionaryPtr nameless = song(QStringLiteral("Without ID"));
            // The three cases: key x with the matching ID x, key k with the ID x of another song,
            // and key n with no ID.
            writer.setLibrary(Dictionary::create({{QStringLiteral("x"), sound},
                                                  {QStringLiteral("k"), misfiled},
                                                  {QStringLiteral("n"), nameless}}));
            // The playlist refers to songs by the keys they are filed under, not by their IDs. The
            // second entry is a plain string, which gives index 1 something that is not a
            // playlist.
            writer.setPlaylists(Array::create(
                {Dictionary::create({{key::ID, 300},
                                     {key::Kind, 0},
                                     {key::Name, QStringLiteral("Mix")},
                                     {key::Tracks, Array::fromStrings({QStringLiteral("k"), QStringLiteral("n"),
                                                                       QStringLiteral("x")})}}),
                 Value(QStringLiteral("not a list"))}));
            writer.saveLibrary();
            // Saving may still be under way when saveLibrary() returns; the file has to be
            // complete before it is read back.
            writer.waitForPendingSaves();
        }
        manager = std::make_unique<PWDataManager>(QStringLiteral("TableView"), [] {});
        manager->setDelegate(&owner);
        manager->view();
    }
    void TearDown() override
    {
        // A save that finished after the folder was removed could bring the file back for the next
        // test.
        manager->waitForPendingSaves();
        manager.reset();
        removeLibraryFile();
    }

    // Gives the position in the rows now shown, or -1 if no row has that name, so the answer
    // depends on the current source and playlist.
    int rowNamed(const QString &name) const
    {
        const ArrayPtr rows = manager->items();
        for (qsizetype row = 0; row < rows->size(); ++row)
            if (rows->dictionaryAt(row)->string(key::Name) == name)
                return int(row);
        return -1;
    }

    // Relies on the table showing its rows in the order of items(). A failed assertion here leaves
    // this helper, not the test that called it.
    void selectRowNamed(const QString &name)
    {
        const int row = rowNamed(name);
        ASSERT_GE(row, 0) << name.toStdString();
        QTableView *table = manager->playlistsTableView();
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Gives an empty string both for a missing record and for one without a name.
    QString nameFiledUnder(const QString &id) const
    {
        const DictionaryPtr record = manager->library()->dictionary(id);
        return record ? record->string(key::Name) : QString();
    }

    // Declared before the manager and therefore destroyed after it, since the manager is given its
    // address.
    TestDataManagerDelegate owner;
    std::unique_ptr<PWDataManager> manager;
};

} // namespace

TEST_F(DamagedLibraryTest, AMisfiledSongIsChangedAndRemovedItselfNotTheSongItsIDNames)
{
    manager->setSource(PWSourceLibrary);
    ASSERT_EQ(manager->items()->size(), 3);

    manager->markFavoriteAtIndex(rowNamed(QStringLiteral("Misfiled")));
    // The mark has to land on the record under k. Going by the ID x would have marked "Sound"
    // instead.
    EXPECT_TRUE(manager->library()->dictionary(QStringLiteral("k"))->boolean(key::Favorite));
    EXPECT_FALSE(manager->library()->dictionary(QStringLiteral("x"))->contains(key::Favorite));

    ScopedScriptedPresenter presenter;
    // The answer is queued before the deletion that will ask for it.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    selectRowNamed(QStringLiteral("Misfiled"));
    manager->deleteSelectedItems(manager->playlistsTableView());
    EXPECT_EQ(manager->library()->keys(), (QStringList{QStringLiteral("n"), QStringLiteral("x")}));
    EXPECT_EQ(nameFiledUnder(QStringLiteral("x")), QStringLiteral("Sound")) << "the song its ID named stays";
    // The playlist started as k, n, x and loses k alone.
    EXPECT_EQ(manager->playlists()->dictionaryAt(0)->array(key::Tracks)->toStringList(),
              (QStringList{QStringLiteral("n"), QStringLiteral("x")}));
}

TEST_F(DamagedLibraryTest, ASongWithoutAnIDIsRemovedFromTheLibraryAndFromAPlaylist)
{
    // From the playlist first: the others keep the keys the playlist knows them by.
    manager->setSource(PWSourcePlaylists);
    manager->setCurrentPlaylistIndex(0);
    ASSERT_EQ(manager->items()->size(), 3);
    selectRowNamed(QStringLiteral("Without ID"));
    manager->deleteSelectedItems(manager->playlistsTableView());
    // Just the playlist's reference n goes; the next step still finds the song in the library.
    EXPECT_EQ(manager->playlists()->dictionaryAt(0)->array(key::Tracks)->toStringList(),
              (QStringList{QStringLiteral("k"), QStringLiteral("x")}));

    manager->setSource(PWSourceLibrary);
    ScopedScriptedPresenter presenter;
    presenter->answerNextAlert(AlertFirstButtonReturn);
    selectRowNamed(QStringLiteral("Without ID"));
    manager->deleteSelectedItems(manager->playlistsTableView());
    EXPECT_EQ(manager->library()->keys(), (QStringList{QStringLiteral("k"), QStringLiteral("x")}));
    EXPECT_EQ(rowNamed(QStringLiteral("Without ID")), -1);
}

TEST_F(DamagedLibraryTest, AListThatCannotBeShownShowsEmpty)
{
    manager->setSource(PWSourcePlaylists);
    manager->setCurrentPlaylistIndex(0);
    ASSERT_EQ(manager->items()->size(), 3);
    // Index 1 is the plain string, chosen straight after a list with three rows so that leftover
    // rows would be noticed.
    manager->setCurrentPlaylistIndex(1);
    EXPECT_TRUE(manager->items()->isEmpty()) << "not the rows of the list shown before";
    EXPECT_EQ(manager->playlistsTableView()->model()->rowCount(), 0);
    EXPECT_EQ(manager->currentName(), QString());
}
