/*
 * Checks that file names which are not valid UTF-8 survive the trip from bytes to a QString path
 * and back, and still work on disk. The first test runs valid and malformed byte sequences through
 * the path and file URL conversions. The second creates a real file with a Latin-1 name, queries
 * it, trashes it twice and reads the notes left in the Trash. It uses POSIX calls wherever Qt
 * could not spell the name.
 */
#include "NativePaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tunelo;

namespace {

// Makes a file under a name given as bytes, which Qt could not spell.
bool makeFile(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as failure, and the result is kept so that the descriptor is closed
    // either way.
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return written;
}

} // namespace

TEST(NativePaths, EveryNameOfBytesComesBackAsTheSameBytes)
{
    // The overlong slash literal is split before "b", which would otherwise be taken as one more
    // hex digit of the escape.
    const struct {
        const char *what;
        QByteArray bytes;
        bool utf8;
    } cases[] = {
        {"UTF-8", "/m/Sigur R\xC3\xB3s/\xF0\x9F\x8E\xB5 caf\xC3\xA9.mp3", true},
        {"Latin-1", "/m/caf\xE9.mp3", false},
        {"an overlong slash", "/m/a\xC0\xAF" "b", false},
        {"a surrogate spelt in UTF-8", "/m/\xED\xA0\x80x", false},
        {"a sequence cut short", "/m/\xE2\x82", false},
        {"past the last code point", "/m/\xF5\x80\x80\x80", false},
        {"the escape itself spelt in UTF-8", "/m/\xED\xB3\xA9", false},
        {"a Latin-1 byte after a four-byte character", "/m/\xF0\x9F\x8E\xB5\xE9", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = pathFromNative(c.bytes);
        // Compared as hex, so that a failure prints readable text even for bytes that are not
        // UTF-8.
        EXPECT_EQ(nativePath(path).toHex(), c.bytes.toHex());
        EXPECT_EQ(holdsUndecodedBytes(path), !c.utf8);
        // Where the name is valid UTF-8, the results must match Qt's own decoding and URL.
        if (c.utf8) {
            EXPECT_EQ(path, QString::fromUtf8(c.bytes));
            EXPECT_EQ(fileURLOfPath(path), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
        }
        // The address names the same bytes, whatever they are.
        const QString url = fileURLOfPath(path);
        ASSERT_TRUE(url.startsWith(QStringLiteral("file:///")));
        EXPECT_EQ(QByteArray::fromPercentEncoding(url.mid(7).toLatin1()).toHex(), c.bytes.toHex());
    }
    // The lone byte E9 becomes %E9, not the %C3%A9 that an é in UTF-8 would give.
    EXPECT_EQ(fileURLOfPath(pathFromNative("/m/caf\xE9.mp3")), QStringLiteral("file:///m/caf%E9.mp3"));
}

TEST(NativePaths, AFileNamedInLatin1IsFoundMeasuredAndTrashed)
{
    QTemporaryDir dir(QDir::homePath() + QStringLiteral("/native-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray name = "caf\xE9.mp3";
    ASSERT_TRUE(makeFile(folder + '/' + name, "first"));
    const QString path = pathFromNative(folder + '/' + name);
    EXPECT_TRUE(pathExists(path));
    EXPECT_TRUE(isRegularFileAt(path));
    // "first" has 5 bytes and "second" has 6, which tells the two trashed files apart further
    // down.
    EXPECT_EQ(fileSizeAt(path), 5);
    EXPECT_FALSE(isRegularFileAt(dir.path()));
    EXPECT_TRUE(pathExists(dir.path()));
    // Differs from the real name in one byte; a decoding that replaced bad bytes with one common
    // character would confuse the two.
    EXPECT_FALSE(pathExists(pathFromNative(folder + "/caf\xE8.mp3")));

    // Two files of one name in the Trash keep apart, each with a note of where it was.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    QDir(trash).removeRecursively();
    ASSERT_TRUE(moveToTrash(path));
    EXPECT_FALSE(pathExists(path));
    // Made again at the same path, so that its name collides with the one already in the Trash.
    ASSERT_TRUE(makeFile(folder + '/' + name, "second"));
    ASSERT_TRUE(moveToTrash(path));
    EXPECT_FALSE(moveToTrash(path)) << "nothing left to trash";

    const QByteArray files = QFile::encodeName(trash) + "/files/";
    const QByteArray info = QFile::encodeName(trash) + "/info/";
    EXPECT_EQ(fileSizeAt(pathFromNative(files + name)), 5);
    EXPECT_EQ(fileSizeAt(pathFromNative(files + name + ".2")), 6);
    for (const QByteArray &trashed : {name, QByteArray(name + ".2")}) {
        QFile note;
        // Opened by its bytes and then handed to QFile, which closes the descriptor with the note.
        const int fd = ::open(QByteArray(info + trashed + ".trashinfo").constData(), O_RDONLY);
        ASSERT_GE(fd, 0) << trashed.toStdString();
        ASSERT_TRUE(note.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        const QByteArray text = note.readAll();
        // Both notes must give the original path, without the ".2" of the second file. The
        // comparison ends at the equals sign because the date varies.
        const QByteArray expected = "[Trash Info]\nPath=" + folder.toPercentEncoding("/") + "/caf%E9.mp3\nDeletionDate=";
        EXPECT_TRUE(text.startsWith(expected))
            << text.toStdString();
        // Qt's recursive removal cannot see these names.
        ::unlink(QByteArray(files + trashed).constData());
        ::unlink(QByteArray(info + trashed + ".trashinfo").constData());
    }
    QDir(trash).removeRecursively();
}
