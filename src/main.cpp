#include "AppDelegate.h"
#include "CommandLine.h"
#include "CrashReporter.h"
#include "PWMainController.h"
#include "QuitSignals.h"
#include "SingleInstance.h"
#include "WebEngineSetup.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

namespace {
const QString kVersion = QStringLiteral("1.0");
}

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("Tunelo"));
    QCoreApplication::setApplicationVersion(kVersion);
    const QString program = QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "tunelo")).fileName();
    // --help and --version answer before the application object exists, since that needs a
    // display, and a command-line program answers them in a terminal without one too. A line
    // this look refuses may still hold Qt's own options (--platform, --style): it is judged again
    // below, once Qt has taken them.
    {
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments.append(QString::fromLocal8Bit(argv[i]));
        const tunelo::CommandLine early = tunelo::CommandLine::parse(arguments);
        if (early.action() == tunelo::CommandLine::Action::ShowHelp || early.action() == tunelo::CommandLine::Action::ShowVersion)
            return tunelo::answerCommandLine(early, program, kVersion);
    }

    // The web engine learns its address schemes, and how it draws, only if told before the
    // application object exists.
    tunelo::prepareWebEngine();
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Tunelo"));
    QApplication::setOrganizationName(QStringLiteral("Tunelo"));
    QApplication::setDesktopFileName(QStringLiteral("tunelo"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/tunelo.svg")));
    // Closing the main window hides it; the application goes on until the listener quits.
    QApplication::setQuitOnLastWindowClosed(tunelo::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    // Qt has taken its own options by now. --help, --version and a mistyped option answer here,
    // before this start could hand anything to a running one or show a window.
    const tunelo::CommandLine commandLine = tunelo::CommandLine::parse(QApplication::arguments().mid(1));
    if (const int status = tunelo::answerCommandLine(commandLine, program, QApplication::applicationVersion()); status >= 0)
        return status;
    tunelo::passSwitchesToWebEngine(commandLine.webEngineSwitches());

    // A logout, `kill`, Ctrl-C or a closed terminal ends the application the way its Quit item
    // does, so that what the quit does (waiting for the library saves still running, clearing
    // the status text) is never skipped. Set up before anything else can be asked to start.
    tunelo::QuitSignals quitSignals([] { QCoreApplication::quit(); });

    // One running Tunelo per listener: a second start hands its files (and addresses) to the
    // running one, which shows its window, and ends.
    tunelo::SingleInstance instance;
    const QStringList arguments = commandLine.files();
    const tunelo::SingleInstance::Role role = instance.start(arguments);
    if (role == tunelo::SingleInstance::Role::Forwarded)
        return 0;

    tunelo::CrashReporter::shared().installHandlers(QApplication::applicationVersion());

    tunelo::AppDelegate delegate;
    delegate.takeLaterStartsFrom(instance);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, &tunelo::AppDelegate::applicationWillTerminate);
    QTimer::singleShot(0, &delegate, [&delegate, files = arguments] {
        // This start's own files come first, before any a later start hands over meanwhile.
        delegate.applicationOpenFiles(files);
        delegate.applicationDidFinishLaunching();
    });
    return application.exec();
}
