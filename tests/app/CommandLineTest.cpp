/*
 * Checks the command line twice: as a pure parse of argument lists, then through the real
 * executable with its output and exit status. The first test feeds a table to CommandLine::parse
 * and compares action, files, engine switches and error. The second makes this test process the
 * primary SingleInstance in a temporary runtime directory, then starts the program there once per
 * row, so a wrongly forwarded argument would show up in the signal spy.
 */
#include "CommandLine.h"
#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tunelo;

namespace {

TEST(CommandLine, SplitsOptionsFromFilesAndRefusesUnknownOptions)
{
    using Action = CommandLine::Action;
    const struct {
        const char *name;
        QStringList arguments;
        // An unknown option wins wherever it stands: --help followed by --bogus gives Fail.
        // Between --help and --version the earlier one decides.
        Action action;
        // Files are collected whatever the action, so a.mp3 is listed even after the unknown
        // --hepl. One leading dash still makes a file, as with -x.mp3. The first -- is dropped and
        // ends option parsing, so a second -- becomes a file itself.
        QStringList files;
        // Switches keep their order and their =value part. --webEngineArgs appears in neither
        // list, but everything after it lands here, even b.mp3, while a.mp3 before it stays a
        // file.
        QStringList engine;
    } cases[] = {
        {"nothing", {}, Action::Start, {}, {}},
        {"files and addresses", {QStringLiteral("a.mp3"), QStringLiteral("tunelo://search/artist/Bj%C3%B6rk"), QStringLiteral("-x.mp3")},
         Action::Start, {QStringLiteral("a.mp3"), QStringLiteral("tunelo://search/artist/Bj%C3%B6rk"), QStringLiteral("-x.mp3")}, {}},
        {"help", {QStringLiteral("a.mp3"), QStringLiteral("--help")}, Action::ShowHelp, {QStringLiteral("a.mp3")}, {}},
        {"version", {QStringLiteral("--version")}, Action::ShowVersion, {}, {}},
        {"the first answer asked for", {QStringLiteral("--version"), QStringLiteral("--help")}, Action::ShowVersion, {}, {}},
        {"engine switches", {QStringLiteral("--no-sandbox"), QStringLiteral("a.mp3"), QStringLiteral("--remote-debugging-port=9222")},
         Action::Start, {QStringLiteral("a.mp3")}, {QStringLiteral("--no-sandbox"), QStringLiteral("--remote-debugging-port=9222")}},
        {"after --webEngineArgs", {QStringLiteral("a.mp3"), QStringLiteral("--webEngineArgs"), QStringLiteral("--any-switch"), QStringLiteral("b.mp3")},
         Action::Start, {QStringLiteral("a.mp3")}, {QStringLiteral("--any-switch"), QStringLiteral("b.mp3")}},
        {"after --", {QStringLiteral("--"), QStringLiteral("--help"), QStringLiteral("--")}, Action::Start,
         {QStringLiteral("--help"), QStringLiteral("--")}, {}},
        {"unknown", {QStringLiteral("--hepl"), QStringLiteral("a.mp3")}, Action::Fail, {QStringLiteral("a.mp3")}, {}},
        {"unknown beside help", {QStringLiteral("--help"), QStringLiteral("--bogus")}, Action::Fail, {}, {}},
        {"a switch's name with a value of its own", {QStringLiteral("--no-sandboxes")}, Action::Fail, {}, {}},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        const CommandLine line = CommandLine::parse(entry.arguments);
        EXPECT_EQ(line.action(), entry.action);
        EXPECT_EQ(line.files(), entry.files);
        EXPECT_EQ(line.webEngineSwitches(), entry.engine);
        // The error text is filled exactly when the action is Fail.
        EXPECT_EQ(line.error().isEmpty(), entry.action != Action::Fail);
    }
    EXPECT_TRUE(CommandLine::parse({QStringLiteral("--hepl")}).error().contains(QStringLiteral("'--hepl'")));
}

// The program itself, with an instance running: the answers come as a command-line program
// gives them, and nothing reaches the running instance.
TEST(CommandLine, TheProgramAnswersHelpVersionAndAWrongOptionWithoutHandingThemOver)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    // The XDG rules want a runtime directory that its owner alone can access.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The program looks for its socket at this path under XDG_RUNTIME_DIR. With another name it
    // would not find this instance, and the zero count below would prove nothing.
    SingleInstance running(runtime + QStringLiteral("/tunelo-%1").arg(::getuid()));
    ASSERT_EQ(running.start({}), SingleInstance::Role::Primary);
    // The spy is not cleared between rows, so one hand-over also fails the rows after it.
    QSignalSpy handedOver(&running, &SingleInstance::argumentsReceived);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TUNELO_AUDIO_OUTPUT"), QStringLiteral("null"));

    const struct {
        const char *argument;
        int status;
        const char *out; // what the standard output holds
        const char *err; // what the standard error holds
        bool withoutDisplay; // in a terminal with no display to reach, as over ssh
    } cases[] = {
        {"--help", 0, "Usage: tunelo [OPTION]...", "", false},
        {"--version", 0, "Tunelo 1.0\n", "", false},
        {"--bogus", 2, "", "tunelo: unknown option '--bogus'", false},
        {"--help", 0, "Usage: tunelo [OPTION]...", "", true},
        {"--version", 0, "Tunelo 1.0\n", "", true},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(std::string(entry.argument) + (entry.withoutDisplay ? " without a display" : ""));
        QProcess program;
        // A copy for each row, so that removing the display variables does not carry over to the
        // next.
        QProcessEnvironment caseEnvironment = environment;
        if (entry.withoutDisplay) {
            // A Qt GUI application aborts when xcb finds no display, so a normal exit here shows
            // that the answer comes before one is created.
            caseEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            caseEnvironment.remove(QStringLiteral("DISPLAY"));
            caseEnvironment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        program.setProcessEnvironment(caseEnvironment);
        // Connected before the start, so a quick exit is not missed.
        QSignalSpy finished(&program, &QProcess::finished);
        program.setProgram(QStringLiteral(TUNELO_EXECUTABLE));
        program.setArguments({QString::fromLatin1(entry.argument)});
        program.start();
        // The event loop runs meanwhile, so a hand-over would be answered and seen.
        ASSERT_TRUE(finished.wait(60000) || program.state() == QProcess::NotRunning);
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), entry.status) << err.toStdString();
        const QString expectedOut = QString::fromLatin1(entry.out);
        // Expected text is matched as a prefix, so the help may grow below its usage line; with
        // none expected, the output must be empty.
        EXPECT_TRUE(expectedOut.isEmpty() ? out.isEmpty() : out.startsWith(expectedOut)) << out.toStdString();
        // The message may stand anywhere, so library warnings around it do no harm.
        EXPECT_TRUE(err.contains(QString::fromLatin1(entry.err))) << err.toStdString();
        EXPECT_EQ(handedOver.size(), 0) << "handed to the running instance";
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
    }
}

} // namespace
