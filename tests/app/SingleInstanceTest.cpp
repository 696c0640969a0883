/*
 * Runs a first SingleInstance and a later start against each other over a real local socket in a
 * temporary folder. The first instance lives on the test's own thread, the later start blocks on a
 * worker thread, and startSecond() keeps the event loop turning between them until the later start
 * has its role. What was handed over is read from the argumentsReceived signal. Around that
 * handover the tests check the socket file's owner and mode, a leftover socket file, bytes that
 * are no message, and the message format by itself.
 */
#include "SingleInstance.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tunelo {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    // The path lies in the fixture's temporary folder, and googletest builds a new fixture for
    // each test, so no test meets the socket of another one.
    QString serverName() const { return m_folder.filePath(QStringLiteral("tunelo-%1").arg(::getuid())); }

    // A second start runs on a thread of its own: it blocks until it is answered, and the
    // running instance answers from this thread's event loop.
    SingleInstance::Role startSecond(const QStringList &arguments)
    {
        std::future<SingleInstance::Role> role = std::async(std::launch::async, [this, arguments] {
            SingleInstance second(serverName());
            return second.start(arguments, 5000);
        });
        // Waiting in role.get() straight away would block the very thread that has to answer. So
        // the loop waits at most 5 ms for the result, then lets queued events run, and repeats.
        while (role.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return role.get();
    }

    QTemporaryDir m_folder;
};

TEST_F(SingleInstanceTest, SecondStartHandsItsArgumentsToTheFirst)
{
    SingleInstance first(serverName());
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    // A spy records only what is emitted after its construction, so it has to exist before the
    // second start.
    QSignalSpy received(&first, &SingleInstance::argumentsReceived);

    // One absolute path and one address, both with characters outside ASCII, and one relative
    // path. Only the last may arrive changed.
    const QStringList arguments = {QStringLiteral("/music/Ça va – “live”.mp3"), QStringLiteral("tunelo://artist/Björk"),
                                   QStringLiteral("relative/song.m4a")};
    EXPECT_EQ(startSecond(arguments), SingleInstance::Role::Forwarded);
    ASSERT_EQ(received.size(), 1);
    const QStringList got = received[0][0].toStringList();
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0], arguments[0]);
    EXPECT_EQ(got[1], arguments[1]) << "addresses are not taken for file paths";
    // Both starts share this process and so its current folder, which is why the expected absolute
    // path can be worked out here.
    EXPECT_EQ(got[2], QDir::current().absoluteFilePath(QStringLiteral("relative/song.m4a")))
        << "the running instance does not share the second start's working folder";

    // A start without arguments still reaches it (it shows the window).
    EXPECT_EQ(startSecond({}), SingleInstance::Role::Forwarded);
    ASSERT_EQ(received.size(), 2);
    EXPECT_TRUE(received[1][0].toStringList().isEmpty());
}

TEST_F(SingleInstanceTest, SocketIsReachableByThisUserOnly)
{
    SingleInstance first(serverName());
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    EXPECT_TRUE(first.socketPath().contains(QString::number(::getuid())));

    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(first.socketPath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_uid, ::getuid());
    // The mask keeps the group and other bits: mode 0700 gives 0 and passes, while 0755 would
    // leave 055 and fail. On failure the whole mode is printed in octal.
    EXPECT_EQ(info.st_mode & (S_IRWXG | S_IRWXO), 0u) << std::oct << (info.st_mode & 07777);
}

TEST_F(SingleInstanceTest, StaleSocketOfACrashedInstanceIsTakenOver)
{
    // What a crash leaves: a bound socket file that nobody listens on.
    const QByteArray path = QFile::encodeName(serverName());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Strictly less, so that at least one zero byte of the cleared address remains behind the path
    // as its end.
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    // Closing the descriptor does not unlink the file that bind() made; this confirms that the
    // leftover is really there before the instance starts.
    ASSERT_TRUE(QFileInfo::exists(serverName()));

    SingleInstance first(serverName());
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&first, &SingleInstance::argumentsReceived);
    EXPECT_EQ(startSecond({QStringLiteral("/tmp/a.mp3")}), SingleInstance::Role::Forwarded);
    ASSERT_EQ(received.size(), 1);
}

TEST_F(SingleInstanceTest, GarbageIsDroppedWithoutAnAnswer)
{
    SingleInstance first(serverName());
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&first, &SingleInstance::argumentsReceived);

    QLocalSocket socket;
    socket.connectToServer(serverName());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("GET / HTTP/1.0\r\n\r\n");
    socket.flush();
    // Creating the spy after the write misses nothing: the instance reads and hangs up from this
    // thread's event loop, which next runs inside wait().
    QSignalSpy disconnected(&socket, &QLocalSocket::disconnected);
    ASSERT_TRUE(disconnected.wait(5000));
    EXPECT_EQ(socket.bytesAvailable(), 0);
    EXPECT_EQ(received.size(), 0);

    // The server still serves the next start.
    EXPECT_EQ(startSecond({QStringLiteral("/tmp/b.mp3")}), SingleInstance::Role::Forwarded);
    EXPECT_EQ(received.size(), 1);
}

TEST(SingleInstanceMessage, DecodesOnlyCompleteWellFormedMessages)
{
    // The empty argument in the middle must survive as an entry of its own instead of vanishing or
    // ending the list.
    const QStringList arguments = {QStringLiteral("/a b/ü.mp3"), QString(), QStringLiteral("tunelo://x")};
    const QByteArray message = SingleInstance::encodeMessage(arguments);
    // Starts as true, so the check below also shows that a successful decode clears the flag.
    bool malformed = true;
    EXPECT_EQ(SingleInstance::decodeMessage(message, &malformed), std::optional<QStringList>(arguments));
    EXPECT_FALSE(malformed);

    // Every cut short of the end waits for more.
    for (qsizetype cut = 0; cut < message.size(); ++cut) {
        // No value together with malformed == false means that more bytes are needed. That holds
        // from the empty buffer up to a message lacking its last byte.
        EXPECT_FALSE(SingleInstance::decodeMessage(message.left(cut), &malformed).has_value()) << cut;
        EXPECT_FALSE(malformed) << cut;
    }

    struct Bad {
        const char *name;
        QByteArray bytes;
    };
    // The tag is followed by a four-byte argument count, and each argument by its own four-byte
    // length. These two claim 4294967295 arguments, and one argument of 2147483647 bytes. Both
    // have to be refused from the number alone, not treated as messages still arriving.
    QByteArray hugeCount = QByteArray("TNL1") + QByteArray::fromHex("ffffffff");
    QByteArray hugeLength = QByteArray("TNL1") + QByteArray::fromHex("00000001") + QByteArray::fromHex("7fffffff");
    // The last case is a complete message plus one byte, so a buffer must hold exactly one message
    // to decode.
    for (const Bad &bad : {Bad{"wrong magic", QByteArray("XNL1")}, Bad{"too many arguments", hugeCount},
                           Bad{"argument too long", hugeLength}, Bad{"trailing bytes", message + "x"}}) {
        EXPECT_FALSE(SingleInstance::decodeMessage(bad.bytes, &malformed).has_value()) << bad.name;
        EXPECT_TRUE(malformed) << bad.name;
    }
}

} // namespace
} // namespace tunelo
