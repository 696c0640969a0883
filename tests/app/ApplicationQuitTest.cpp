// The application itself, started as a child process, asked to end by a signal as a logout or
// `kill` asks it: it must go through its quit steps, not simply vanish.

#include "AudioFixtures.h"
#include "LibraryFile.h"
#include "LibrarySaver.h"
#include "RecordKeys.h"
#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace tunelo {
namespace {

// Hands the running child a file as a second start would, once its event loop answers: by then
// its launch is over. False when no answer came before the deadline.
bool handOver(const QString &serverName, const QString &file, QProcess &child, const QDeadlineTimer &deadline)
{
    while (!deadline.hasExpired() && child.state() == QProcess::Running) {
        QLocalSocket socket;
        socket.connectToServer(serverName);
        if (!socket.waitForConnected(1000)) {
            QThread::msleep(100); // not listening yet
            continue;
        }
        socket.write(SingleInstance::encodeMessage({file}));
        if (!socket.waitForBytesWritten(10000))
            return false;
        while (socket.bytesAvailable() < 1)
            if (!socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                return false;
        char answer = 0;
        return socket.getChar(&answer) && answer == 'A';
    }
    return false;
}

TEST(ApplicationQuit, SIGTERMRunsTheQuitStepsOfTheRunningApplication)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const char *sub : {"config/Tunelo", "data", "cache", "runtime", "in"})
        ASSERT_TRUE(QDir(home.path()).mkpath(QString::fromLatin1(sub)));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A library of one song, so that the start shows no welcome window.
    const QString libraryPath = home.filePath(QStringLiteral("Music/Tunelo/Tunelo Music Library.tunelo"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(libraryPath).path()));
    {
        Dictionary songs;
        songs.set(QStringLiteral("0123456789abcdef"),
                  Dictionary::create({{key::ID, QStringLiteral("0123456789abcdef")}, {key::Name, QStringLiteral("Old")},
                                      {key::Location, QStringLiteral("http://127.0.0.1:9/old.mp3")}}));
        LibrarySaver saver(libraryPath);
        saver.requestSave(makeLibraryRootForSave(Array(), Array(), songs));
        saver.waitForPendingSaves();
    }
    // A status text left by an earlier run, which the quit clears; no service on the internet.
    const QString settingsPath = home.filePath(QStringLiteral("config/Tunelo/Tunelo.conf"));
    {
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setValue(QStringLiteral("BriefStatusMessage"), QStringLiteral("Streaming..."));
        for (const char *service : {"EchoNestBaseURL", "LastFMBaseURL", "LastFMWebBaseURL", "MusicBrainzBaseURL",
                                    "ChartLyricsBaseURL", "SharingServiceBaseURL"})
            settings.setValue(QString::fromLatin1(service), QStringLiteral("http://127.0.0.1:9/"));
    }
    QString problem;
    const QString tone = test::audioFixturePath(QStringLiteral("pcm16.wav"), &problem);
    ASSERT_FALSE(tone.isEmpty()) << problem.toStdString();
    const QString handedOver = home.filePath(QStringLiteral("in/Handed Over.wav"));
    ASSERT_TRUE(QFile::copy(tone, handedOver));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TUNELO_AUDIO_OUTPUT"), QStringLiteral("null"));
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    if (::geteuid() == 0)
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // Under AddressSanitizer the child is checked as the program is, not for what the web
    // engine leaks or frees with a sized delete of another size.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       asan + (asan.isEmpty() ? QString() : QStringLiteral(":"))
                           + QStringLiteral("detect_leaks=0:new_delete_type_mismatch=0"));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(TUNELO_EXECUTABLE), {});
    ASSERT_TRUE(child.waitForStarted(30000));
    const auto output = [&] { return QString::fromLocal8Bit(child.readAll()).toStdString(); };

    // The file it is handed is imported right after the answer, and the signal comes meanwhile:
    // the library save the import asks for is still to be written when the quit begins.
    const QString serverName = home.filePath(QStringLiteral("runtime/tunelo-%1").arg(::getuid()));
    const bool answered = handOver(serverName, handedOver, child, QDeadlineTimer(90000));
    if (!answered) {
        child.kill();
        child.waitForFinished(30000);
        FAIL() << "the application never answered a second start\n" << output();
    }
    ASSERT_EQ(::kill(pid_t(child.processId()), SIGTERM), 0);
    ASSERT_TRUE(child.waitForFinished(90000)) << output();

    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "it ended through its quit, not by the signal\n" << output();
    EXPECT_EQ(child.exitCode(), 0) << output();
    const QSettings settings(settingsPath, QSettings::IniFormat);
    EXPECT_FALSE(settings.contains(QStringLiteral("BriefStatusMessage"))) << "the quit clears the status text";
    const LibraryLoadResult library = readLibraryFile(libraryPath);
    ASSERT_EQ(library.status, LibraryLoadResult::Loaded) << library.error.toStdString();
    const DictionaryPtr songs = library.root->dictionary(key::Library);
    ASSERT_TRUE(songs);
    EXPECT_EQ(songs->size(), 2) << "the import's save was awaited";
    bool found = false;
    for (const auto &[id, value] : *songs)
        if (const DictionaryPtr song = value.toDictionary())
            found = found || song->string(key::Location).endsWith(QStringLiteral("/Handed%20Over.wav"));
    EXPECT_TRUE(found);
}

} // namespace
} // namespace tunelo
