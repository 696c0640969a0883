#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kSourceRoot = QStringLiteral(QT_TESTCASE_SOURCEDIR "/../..");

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
    const QString types = readFile(entry).section(QStringLiteral("MimeType="), 1).section(QLatin1Char('\n'), 0, 0);
    for (const char *type : {"x-scheme-handler/tunelo", "audio/mpeg", "audio/mp4", "audio/x-wav", "audio/x-aiff"})
        EXPECT_TRUE(types.split(QLatin1Char(';')).contains(QLatin1String(type))) << type;
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral(".local/share/icons/hicolor/scalable/apps/tunelo.svg"))));
    EXPECT_EQ(readFile(registered).trimmed(),
              GetParam().withXdgTools ? QStringLiteral("default tunelo.desktop x-scheme-handler/tunelo") : QString());
}

INSTANTIATE_TEST_SUITE_P(DesktopFile, DesktopFileInstall,
                         ::testing::Values(InstallCase{"WithoutXdgTools", false}, InstallCase{"WithXdgTools", true}),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

} // namespace
