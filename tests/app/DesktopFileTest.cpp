#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

const QString kSourceRoot = QStringLiteral(QT_TESTCASE_SOURCEDIR "/../..");

// A file that cannot be opened reads as a null string, which compares equal to an empty one; the
// log check of the case without tools relies on this.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    // Without the owner's execute bit a search of PATH would pass over the stub.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

struct InstallCase {
    const char *name;
    bool withXdgTools;
};

// A case goes by its name in the test list and in a failure, instead of its bytes.
void PrintTo(const InstallCase &testCase, std::ostream *out) { *out << testCase.name; }

class DesktopFileInstall : public ::testing::TestWithParam<InstallCase> {};

// The install runs on machines with and without the freedesktop tools; where they exist they may
// fail (no desktop session) without failing the install.
TEST_P(DesktopFileInstall, InstallsForTheUserAndRegistersTheSchemeWhenItCan)
{
    QTemporaryDir home;
    const QString bin = home.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    for (const char *tool : {"sh", "mkdir", "install", "dirname", "sed"})
        QFile::link(QStandardPaths::findExecutable(QString::fromLatin1(tool)), bin + QLatin1Char('/') + QLatin1String(tool));
    const QString registered = home.filePath(QStringLiteral("xdg-mime.log"));
    if (GetParam().withXdgTools) {
        writeScript(bin + QStringLiteral("/xdg-mime"), "echo \"$@\" >> '" + registered.toUtf8() + "'\n");
        writeScript(bin + QStringLiteral("/update-desktop-database"), "exit 1\n");
    }

    QProcess install;
    // The environment starts empty, so variables such as XDG_DATA_HOME from the tester's session
    // do not reach the script.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("PATH"), bin);
    install.setProcessEnvironment(environment);
    install.start(bin + QStringLiteral("/sh"), {kSourceRoot + QStringLiteral("/tools/install-desktop-file.sh")});
    ASSERT_TRUE(install.waitForFinished(30000));
    EXPECT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString entry = home.filePath(QStringLiteral(".local/share/applications/tunelo.desktop"));
    QSettings desktop(entry, QSettings::IniFormat);
    desktop.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(desktop.value(QStringLiteral("Exec")).toString(), QStringLiteral("tunelo %U"));
    EXPECT_EQ(desktop.value(QStringLiteral("Icon")).toString(), QStringLiteral("tunelo"));
    // QSettings ends an unquoted value at a semicolon, so the list is cut from the raw text:
    // MimeType=a;b; gives a;b; which splits into a, b and an empty string.
    const QString types = readFile(entry).section(QStringLiteral("MimeType="), 1).section(QLatin1Char('\n'), 0, 0);
    for (const char *type : {"x-scheme-handler/tunelo", "audio/mpeg", "audio/mp4", "audio/x-wav", "audio/x-aiff"})
        EXPECT_TRUE(types.split(QLatin1Char(';')).contains(QLatin1String(type))) << type;
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral(".local/share/icons/hicolor/scalable/apps/tunelo.svg"))));
    EXPECT_EQ(readFile(registered).trimmed(),
              GetParam().withXdgTools ? QStringLiteral("default tunelo.desktop x-scheme-handler/tunelo") : QString());
}

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(DesktopFile, DesktopFileInstall,
                         ::testing::Values(InstallCase{"WithoutXdgTools", false}, InstallCase{"WithXdgTools", true}),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

// The arguments an Exec value stands for, read as the Desktop Entry rules say: the escapes of a
// string value first; then words split at blanks, a word in double quotes taken whole with \" \`
// \$ and \\ inside it; "%%" a percent sign. A reserved character outside quotes, a stray escape or
// an open quote make the line invalid (nullopt), as a launcher that follows the rules finds it.
std::optional<QStringList> execArguments(const QString &value)
{
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) != QLatin1Char('\\')) {
            text += value.at(i);
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        switch (value.at(i).unicode()) {
        case 's': text += QLatin1Char(' '); break;
        case 'n': text += QLatin1Char('\n'); break;
        case 't': text += QLatin1Char('\t'); break;
        case 'r': text += QLatin1Char('\r'); break;
        case '\\': text += QLatin1Char('\\'); break;
        default: return std::nullopt;
        }
    }
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(' ')) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else if (c == QLatin1Char('"')) {
            if (inWord)
                return std::nullopt;
            for (++i; i < text.size() && text.at(i) != QLatin1Char('"'); ++i) {
                if (text.at(i) == QLatin1Char('\\')) {
                    if (i + 1 == text.size() || !QStringLiteral("\"`$\\").contains(text.at(i + 1)))
                        return std::nullopt;
                    ++i;
                }
                word += text.at(i);
            }
            if (i == text.size() || (i + 1 < text.size() && text.at(i + 1) != QLatin1Char(' ')))
                return std::nullopt;
            inWord = true;
        } else if (reserved.contains(c)) {
            return std::nullopt;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    for (QString &each : words)
        each.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return words;
}

// The value of a key of the entry as the file has it, before any unescaping.
QString rawValue(const QString &entry, const QString &key)
{
    const QStringList lines = readFile(entry).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return {};
}

// A program path of a build folder, as the install writes it into the entry: a launcher that
// follows the rules starts that very path, and one that splits the line at blanks (xdg-open
// without a desktop environment) starts a plain path too.
TEST(DesktopFile, TheExecLineNamesAProgramPathByTheDesktopEntryRules)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString bin = home.filePath(QStringLiteral("tools"));
    QDir().mkpath(bin);
    for (const char *tool : {"sh", "mkdir", "install", "dirname", "sed"})
        QFile::link(QStandardPaths::findExecutable(QString::fromLatin1(tool)), bin + QLatin1Char('/') + QLatin1String(tool));

    const struct {
        const char *name;
        QString folder;
        bool quoted;
    } cases[] = {
        {"plain", QStringLiteral("bin"), false},
        {"with a space", QStringLiteral("My Programs"), true},
        {"with reserved characters", QStringLiteral("it's $HOME & \"100%\" \\ (x);`y`~#*?<>|"), true},
        {"with a percent sign alone", QStringLiteral("100%"), false},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        const QString program = home.filePath(entry.folder + QStringLiteral("/tunelo"));
        QProcess install;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("PATH"), bin);
        environment.insert(QStringLiteral("TUNELO_EXECUTABLE"), program);
        install.setProcessEnvironment(environment);
        install.start(bin + QStringLiteral("/sh"), {kSourceRoot + QStringLiteral("/tools/install-desktop-file.sh")});
        ASSERT_TRUE(install.waitForFinished(30000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

        const QString desktopFile = home.filePath(QStringLiteral(".local/share/applications/tunelo.desktop"));
        const QString exec = rawValue(desktopFile, QStringLiteral("Exec"));
        EXPECT_EQ(execArguments(exec), std::optional(QStringList{program, QStringLiteral("%U")})) << exec.toStdString();
        EXPECT_EQ(exec.startsWith(QLatin1Char('"')), entry.quoted) << exec.toStdString();
        EXPECT_EQ(rawValue(desktopFile, QStringLiteral("TryExec")).replace(QStringLiteral("\\\\"), QStringLiteral("\\")), program);
        EXPECT_EQ(rawValue(desktopFile, QStringLiteral("MimeType")), rawValue(kSourceRoot + QStringLiteral("/resources/tunelo.desktop"), QStringLiteral("MimeType")))
            << "the other lines stay as they are";
    }
}

// The address reaches the program whole when plain xdg-open, without a desktop environment,
// follows the entry the install declared.
TEST(DesktopFile, PlainXdgOpenStartsTheDeclaredProgramWithTheAddress)
{
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-utils is not installed";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("no-system-entries")));
    const QString received = home.filePath(QStringLiteral("received.txt"));
    const QString program = home.filePath(QStringLiteral("bin/tunelo"));
    writeScript(program, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + received.toUtf8() + "'\n");

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // Its generic way, which asks for a display but never opens one; no browser to fall back on.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":1999"));
    environment.insert(QStringLiteral("BROWSER"), QStringLiteral("false"));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("no-system-entries")));
    QProcess install;
    QProcessEnvironment installEnvironment = environment;
    installEnvironment.insert(QStringLiteral("TUNELO_EXECUTABLE"), program);
    install.setProcessEnvironment(installEnvironment);
    install.start(QStringLiteral("sh"), {kSourceRoot + QStringLiteral("/tools/install-desktop-file.sh")});
    ASSERT_TRUE(install.waitForFinished(30000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString address = QStringLiteral("tunelo://search/artist/Björk");
    QProcess open;
    open.setProcessEnvironment(environment);
    open.start(xdgOpen, {address});
    ASSERT_TRUE(open.waitForFinished(30000));
    EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
    EXPECT_EQ(readFile(received), address + QLatin1Char('\n'));
}

} // namespace
