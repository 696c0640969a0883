/*
 * Startup of the main controller is tested here: the defaults it registers, the idle state of a
 * window without a library, and the source list built from a library that already exists. The
 * fixture empties the library folder first, so each test decides what the controller finds there.
 * The callback given to the constructor is counted to tell the two starts apart: it runs once
 * without a library and not at all with one. Tests that build a controller finish by waiting for
 * its pending saves.
 */
#include "PWMainController.h"

#include "AppSettings.h"
#include "LibrarySettings.h"
#include "BaseNode.h"
#include "PWDataManager.h"
#include "PWSourceListController.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>

#include <gtest/gtest.h>

using namespace tunelo;

namespace {

class PWMainControllerTest : public ::testing::Test {
protected:
    // Clearing before the test also covers files left by an earlier run of the program, which
    // would otherwise load as an existing library.
    void SetUp() override { QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively(); }
};

} // namespace

TEST_F(PWMainControllerTest, RegistersTheDefaultsOfTheSettings)
{
    // The call is static, so the defaults can be checked without building a controller or a
    // window.
    PWMainController::initialize();
    UserDefaults &defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("CurrentSearchType")), 0);
    EXPECT_EQ(defaults.pathForKey(settings::MusicFolder), QDir::homePath() + QStringLiteral("/Music/Tunelo/Tunelo Music"));
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("SoundLevel")), 1.0);
    EXPECT_TRUE(defaults.boolForKey(settings::CopyImportedFilesToLibrary));
    EXPECT_TRUE(defaults.boolForKey(settings::WantsPublicShare));
    EXPECT_FALSE(defaults.boolForKey(settings::PlayAllSourcesContinuously));
}

TEST_F(PWMainControllerTest, TheWindowOpensIdle)
{
    // The callback holds a reference to this counter, so it is declared before the controller and
    // outlives it.
    int welcomeRuns = 0;
    PWMainController controller(QStringLiteral("MainWindow"), [&] { ++welcomeRuns; });
    QMainWindow *window = controller.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(welcomeRuns, 1) << "no library yet: the welcome window runs before the window shows";
    // Asking for the window builds it but does not show it; that is left to the caller.
    EXPECT_FALSE(window->isVisible());

    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("tickerHeaderField"))->text(), QStringLiteral("Powered by"));
    EXPECT_TRUE(window->findChild<QLabel *>(QStringLiteral("remTimeField"))->text().isEmpty());
    // The status message is checked in the user defaults, where it is stored, and not in a label.
    EXPECT_EQ(UserDefaults::standard().stringForKey(QStringLiteral("BriefStatusMessage")),
              settings::appAddress(settings::EchoNestHomeURL));
    EXPECT_EQ(controller.urlField()->text(), QStringLiteral("0 tracks, total time 00:00"));
    for (int tag : {3, 4, 6})
        EXPECT_TRUE(controller.menuWithTag(tag)) << "menu " << tag;
    EXPECT_FALSE(controller.nowplayingTrack());
    // The value -1 stands for no track and no playlist, because 0 is a valid index.
    EXPECT_EQ(controller.nowplayingTrackIndex(), -1);
    EXPECT_EQ(controller.nowplayingPlaylistUID(), -1);
    controller.dataManager()->waitForPendingSaves();
}

TEST_F(PWMainControllerTest, AFullLibraryListsItsSearchesAndPlaylists)
{
    {
        // The library is filled in through another manager, whose scope ends before the controller
        // starts and looks for the file.
        PWDataManager writer(QStringLiteral("TableView"), [] {});
        writer.addPlaylistWithTitle(QStringLiteral("Road Trip"), Array::create(), PWPlaylistKindUser);
        // The same call makes ordinary playlists and saved searches; the last argument tells them
        // apart.
        writer.addPlaylistWithTitle(QStringLiteral("Radiohead"), Array::create(), PWSearchArtist);
        writer.addPlaylistWithTitle(QStringLiteral("rock, indie"), Array::create(), PWSearchTags);
    }
    int welcomeRuns = 0;
    PWMainController controller(QStringLiteral("MainWindow"), [&] { ++welcomeRuns; });
    controller.window();
    EXPECT_EQ(welcomeRuns, 0) << "a readable library needs no welcome";

    QStringList titles;
    // The lambda calls itself for the children, so it needs a declared std::function type: with
    // auto it could not name itself. Titles are gathered depth first, each parent before its
    // children.
    const std::function<void(const NodeList &)> collect = [&](const NodeList &nodes) {
        for (const NodePtr &node : nodes) {
            titles << node->nodeTitle();
            if (!node->isLeaf())
                collect(node->children());
        }
    };
    collect(controller.sourceList()->contents());
    // The list also holds the titles of the parent nodes, so the test looks for single entries and
    // does not compare the whole list.
    EXPECT_TRUE(titles.contains(QStringLiteral("Road Trip")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Radiohead")));
    EXPECT_TRUE(titles.contains(QStringLiteral("rock, indie")));
    // Now Playing is the selected entry at start.
    ASSERT_EQ(controller.sourceList()->selectedNodes().size(), 1);
    EXPECT_EQ(controller.sourceList()->selectedNodes().first()->urlString(), QStringLiteral("nowplaying"));
    controller.dataManager()->waitForPendingSaves();
}
