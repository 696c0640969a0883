/*
 * Checks a settings store that layers stored values over registered defaults, keeps them in a file
 * and tells observers about changes. Every test gets a fresh store on a file in its own temporary
 * directory, so no value leaks from one test into the next. The cases go from lookup order,
 * through a second store reading the same file and tilde expansion, to change notices and access
 * from several threads at once.
 */
#include "UserDefaults.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace tunelo;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Declared after dir on purpose: members are built in this order and destroyed in reverse, so
    // the directory exists when the path is made and the store is gone before the directory is
    // deleted.
    UserDefaults defaults{dir.filePath(QStringLiteral("settings.conf"))};
};

} // namespace

TEST_F(UserDefaultsTest, StoredValuesWinOverRegisteredOnes)
{
    defaults.registerDefaults({{QStringLiteral("SoundLevel"), 1.0}, {QStringLiteral("CurrentSearchType"), 0}});
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("SoundLevel")), 1.0);
    defaults.setDouble(QStringLiteral("SoundLevel"), 0.25);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("SoundLevel")), 0.25);
    // Removing the stored 0.25 uncovers the registered 1.0 again; the registered layer is not
    // touched by a set or a remove.
    defaults.removeObjectForKey(QStringLiteral("SoundLevel"));
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("SoundLevel")), 1.0);

    // A key that is neither stored nor registered reads as the zero value of the type asked for:
    // false, 0 or an empty string.
    EXPECT_FALSE(defaults.contains(QStringLiteral("PlayAllSourcesContinuously")));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("PlayAllSourcesContinuously")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("Missing")), 0);
    EXPECT_TRUE(defaults.stringForKey(QStringLiteral("Missing")).isEmpty());
}

TEST_F(UserDefaultsTest, TypedValuesSurviveTheFile)
{
    defaults.setBool(QStringLiteral("RecordAudioStreams"), true);
    defaults.setBool(QStringLiteral("WantsPublicShare"), false);
    defaults.setInteger(QStringLiteral("CurrentSearchType"), 2);
    // Spaces in the key, and the equals sign and semicolon in the value, could be taken for syntax
    // in a text settings file, so they must be escaped on the way out.
    defaults.setString(QStringLiteral("Name with spaces"), QStringLiteral("x = y; z"));
    defaults.setObject(QStringLiteral("Columns"), QStringList{QStringLiteral("Name"), QStringLiteral("Artist")});
    defaults.synchronize();

    // A second store on the same path has only the file to go by, so what it returns was really
    // written, with its type recoverable.
    UserDefaults reread(dir.filePath(QStringLiteral("settings.conf")));
    EXPECT_TRUE(reread.boolForKey(QStringLiteral("RecordAudioStreams")));
    EXPECT_FALSE(reread.boolForKey(QStringLiteral("WantsPublicShare")));
    EXPECT_EQ(reread.integerForKey(QStringLiteral("CurrentSearchType")), 2);
    EXPECT_EQ(reread.stringForKey(QStringLiteral("Name with spaces")), QStringLiteral("x = y; z"));
    EXPECT_EQ(reread.stringListForKey(QStringLiteral("Columns")),
              (QStringList{QStringLiteral("Name"), QStringLiteral("Artist")}));
}

TEST_F(UserDefaultsTest, PathsHaveTheirTildeExpandedAtEveryRead)
{
    defaults.registerDefaults({{QStringLiteral("MusicFolder"), QStringLiteral("~/Music/Tunelo/Tunelo Music")}});
    EXPECT_EQ(defaults.pathForKey(QStringLiteral("MusicFolder")), QDir::homePath() + QStringLiteral("/Music/Tunelo/Tunelo Music"));
    defaults.setString(QStringLiteral("MusicFolder"), QStringLiteral("/srv/music"));
    EXPECT_EQ(defaults.pathForKey(QStringLiteral("MusicFolder")), QStringLiteral("/srv/music"));
    EXPECT_EQ(UserDefaults::expandTilde(QStringLiteral("~")), QDir::homePath());
    // Only a tilde that is the whole path or is followed by a slash stands for the home directory;
    // another user's form and a tilde further inside stay as they are.
    EXPECT_EQ(UserDefaults::expandTilde(QStringLiteral("~other/x")), QStringLiteral("~other/x"));
    EXPECT_EQ(UserDefaults::expandTilde(QStringLiteral("a/~/b")), QStringLiteral("a/~/b"));
}

TEST_F(UserDefaultsTest, ObserversHearOnlyTheirKey)
{
    QObject receiver;
    std::vector<QVariant> heard;
    defaults.observe(QStringLiteral("SoundLevel"), &receiver, [&](const QVariant &value) { heard.push_back(value); });
    QSignalSpy spy(&defaults, &UserDefaults::changed);

    defaults.setDouble(QStringLiteral("SoundLevel"), 0.5);
    defaults.setBool(QStringLiteral("Other"), true);
    defaults.removeObjectForKey(QStringLiteral("SoundLevel"));
    defaults.removeObjectForKey(QStringLiteral("NeverSet")); // nothing changes, nothing is said

    // Fatal on purpose, since the next lines index both entries.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_DOUBLE_EQ(heard[0].toDouble(), 0.5);
    // No default is registered for the key here, so its removal is heard as an invalid QVariant.
    EXPECT_FALSE(heard[1].isValid());
    // The signal is not filtered by key: two sets and one effective removal make 3.
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(UserDefaultsTest, ConcurrentReadsAndWritesStayConsistent)
{
    std::atomic<bool> sawForeignValue{false};
    std::vector<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(QThread::create([&, t] {
            const QString key = QStringLiteral("Key%1").arg(t);
            for (int i = 0; i < 300; ++i) {
                defaults.setInteger(key, i);
                const qint64 read = defaults.integerForKey(key);
                // Each thread has a key to itself, so it must read back exactly the number it has
                // just written, whatever the other three do meanwhile.
                if (read != i)
                    sawForeignValue = true;
            }
        }));
        threads.back()->start();
    }
    for (QThread *thread : threads) {
        thread->wait();
        delete thread;
    }
    EXPECT_FALSE(sawForeignValue);
    // The loops end at i = 299, so that is the value left under each key once the threads are
    // joined.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("Key%1").arg(t)), 299);
}
