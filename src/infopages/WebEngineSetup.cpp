#include "WebEngineSetup.h"

#include "TuneloURLScheme.h"

#include <QByteArray>
#include <QList>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStringList>

#include <cstdlib>

namespace tunelo {

namespace {

bool hasSwitch(const QByteArray &flags, const QByteArray &name)
{
    const QList<QByteArray> words = flags.simplified().split(' ');
    return words.contains(name);
}

// A switch as one word of the variable, which the engine splits at blanks outside double
// quotes (a quote inside a word has no escape there).
QByteArray flagWord(const QString &flag)
{
    const QByteArray word = flag.toLocal8Bit();
    return word.contains(' ') ? '"' + word + '"' : word;
}

} // namespace

void prepareWebEngine()
{
    registerTuneloURLScheme();
    // The view embeds the engine through Qt Quick; its software back end draws into the
    // window's own backing store.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Without this the X11 platform plugin still makes an OpenGL context to probe the driver,
    // which loads Mesa and its compiler into the process though nothing draws with them.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // The engine sets this driver option as it starts, when the library's saver and the sound
    // threads already read the environment. Adding a variable moves the whole environment and
    // a reader on another thread may follow the freed copy; replacing a value moves nothing.
    if (!qEnvironmentVariableIsSet("force_s3tc_enable"))
        qputenv("force_s3tc_enable", "true");
    // No GPU process and no GPU rasterisation or compositing: the compositor runs in this
    // process on the CPU, as it does on a machine without a usable GPU.
    QByteArray flags = "--disable-gpu --disable-gpu-compositing --in-process-gpu";
    // V8 copies its built-in functions (1.7 MB) into each renderer so that calls to them are a
    // few instructions shorter, which the pages' scripts never notice. A --js-flags of the
    // listener's replaces this one.
    flags += " --js-flags=--no-short-builtin-calls";
    const QByteArray listeners = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").trimmed();
    // Without the sandbox the two zygote processes only serve to fork the one renderer the
    // pages need, and cost about 9 MB more than a renderer started on its own. The engine
    // refuses this with the sandbox on; the sandbox stays the listener's choice (the engine
    // turns it off for this variable, whatever its value, or for their --no-sandbox).
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") || hasSwitch(listeners, "--no-sandbox"))
        flags += " --no-zygote";
    if (!listeners.isEmpty())
        flags += ' ' + listeners;
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.constData(), 1);
}

void passSwitchesToWebEngine(const QStringList &switches)
{
    if (switches.isEmpty())
        return;
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const QString &flag : switches)
        flags += ' ' + flagWord(flag);
    if (switches.contains(QStringLiteral("--no-sandbox")) && !hasSwitch(flags, "--no-zygote"))
        flags += " --no-zygote";
    // Replaces the value prepareWebEngine set: the environment gains no variable.
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed().constData(), 1);
}

} // namespace tunelo
