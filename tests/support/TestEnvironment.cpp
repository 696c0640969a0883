/*
 * Points the environment variables of the test process at a temporary folder, which a
 * function-level static keeps alive until exit. The folders are made first and the variables set
 * afterwards.
 */
#include "TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace tunelo::test {

namespace {

std::unique_ptr<QTemporaryDir> &home()
{
    // Made empty on first use; its destructor at normal exit removes the folder.
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

void setVariable(const char *name, const QString &value)
{
    ::setenv(name, QFile::encodeName(value).constData(), 1);
}

} // namespace

void prepareEnvironment()
{
    // QTemporaryDir needs no application object; the folder goes when the process ends.
    home() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tunelo-test-XXXXXX"));
    const QString root = home()->path();
    for (const char *sub : {"config", "data", "cache", "runtime", "Music"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    // The XDG rules want the runtime folder open to its owner alone.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setVariable("HOME", root);
    setVariable("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
    setVariable("XDG_DATA_HOME", root + QStringLiteral("/data"));
    setVariable("XDG_CACHE_HOME", root + QStringLiteral("/cache"));
    // Unlike the other variables, a runtime folder that is already set is kept.
    if (!std::getenv("XDG_RUNTIME_DIR"))
        setVariable("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

QString homePath()
{
    // Before prepareEnvironment() has run, this is the user's real home.
    return home() ? home()->path() : QDir::homePath();
}

} // namespace tunelo::test
