/*
 * Sorts the words of a command line in one pass into files, web engine switches and a single
 * action, then turns that action into printed text and an exit status. Parsing prints nothing and
 * returns its result by value, so the answering step needs a parsed object first. A status of -1
 * tells the caller to go on with the start; 0 or 2 means the answer has been printed.
 */
#include "CommandLine.h"

#include <QCoreApplication>

#include <cstdio>

namespace tunelo {

namespace {

// Switches of the web engine that a listener or a packager may need to give the program: the
// sandbox (which the engine refuses to run as root), the process model, drawing, logging and
// the remote inspector. Each may carry a value after "=".
const QStringList &webEngineSwitchNames()
{
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid. Names stand here without a value, because the lookup cuts the value off.
    static const QStringList names{
        QStringLiteral("--no-sandbox"),
        QStringLiteral("--no-zygote"),
        QStringLiteral("--single-process"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-gpu-compositing"),
        QStringLiteral("--ignore-gpu-blocklist"),
        QStringLiteral("--use-gl"),
        QStringLiteral("--enable-logging"),
        QStringLiteral("--log-level"),
        QStringLiteral("--v"),
        QStringLiteral("--remote-debugging-port"),
        QStringLiteral("--remote-allow-origins"),
        QStringLiteral("--js-flags"),
        QStringLiteral("--lang"),
        QStringLiteral("--enable-features"),
        QStringLiteral("--disable-features"),
        QStringLiteral("--blink-settings"),
        QStringLiteral("--force-dark-mode"),
        QStringLiteral("--touch-events"),
    };
    return names;
}

bool isWebEngineSwitch(const QString &argument)
{
    // Without a "=" the section is the whole argument. "--lang=de" is looked up as "--lang", while
    // "--disable-gpu-x" matches nothing, since whole names are compared, case included.
    const QString name = argument.section(QLatin1Char('='), 0, 0);
    return webEngineSwitchNames().contains(name);
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine result;
    bool optionsEnded = false;
    bool forWebEngine = false;
    for (const QString &argument : arguments) {
        // Tested before everything else and never reset: after --webEngineArgs even "--", "--help"
        // and file names go to the engine.
        if (forWebEngine) {
            result.m_webEngineSwitches.append(argument);
        } else if (optionsEnded || !argument.startsWith(QLatin1String("--"))) {
            // A single dash makes no option, so "-x" lands here. After "--" so does every later
            // word, "--help" or a second "--" included.
            result.m_files.append(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--help")) {
            // The first answer asked for wins, as the order of the words says.
            if (result.m_action == Action::Start)
                result.m_action = Action::ShowHelp;
        } else if (argument == QLatin1String("--version")) {
            if (result.m_action == Action::Start)
                result.m_action = Action::ShowVersion;
        } else if (argument.compare(QLatin1String("--webEngineArgs"), Qt::CaseInsensitive) == 0) {
            // The word itself is not passed on. It matches in any case of letters, but only whole:
            // "--webEngineArgs=x" ends as an unknown option.
            forWebEngine = true;
        } else if (isWebEngineSwitch(argument)) {
            // Appended as typed, with its value.
            result.m_webEngineSwitches.append(argument);
        } else if (result.m_action != Action::Fail) {
            // Replaces a help or version request already noted, and blocks later ones. Of "--foo
            // --bar" only "--foo" is reported, as the branch is skipped once the action is Fail.
            result.m_action = Action::Fail;
            result.m_error = QCoreApplication::translate("tunelo::CommandLine", "unknown option '%1'").arg(argument);
        }
    }
    // A wrong word on the line is reported even beside --help: the listener learns which word.
    return result;
}

QString CommandLine::helpText(const QString &program)
{
    return QCoreApplication::translate("tunelo::CommandLine",
                                       "Usage: %1 [OPTION]... [FILE | tunelo://ADDRESS]...\n"
                                       "Find, play and keep the music you love.\n"
                                       "\n"
                                       "Audio files and folders are added to the library; \"tunelo://\" addresses open\n"
                                       "in the information pages. When Tunelo already runs, they are handed to it.\n"
                                       "\n"
                                       "  --help              show this help and exit\n"
                                       "  --version           show the version and exit\n"
                                       "  --no-sandbox        run the web engine without its sandbox (needed as root)\n"
                                       "  --webEngineArgs ... pass every later argument to the web engine\n"
                                       "  --                  take every later argument as a file\n"
                                       "\n"
                                       "The web engine's own switches (--disable-gpu, --remote-debugging-port=PORT,\n"
                                       "--enable-logging, --lang=LANG and others) are passed to it, as are the\n"
                                       "switches in QTWEBENGINE_CHROMIUM_FLAGS. Qt's options (-platform, -style, ...)\n"
                                       "are taken as well.\n")
        .arg(program);
}

int answerCommandLine(const CommandLine &commandLine, const QString &program, const QString &version)
{
    switch (commandLine.action()) {
    case CommandLine::Action::Start:
        return -1;
    case CommandLine::Action::ShowHelp:
        // The converted bytes are a temporary that lives until fputs returns. fputs also prints a
        // percent sign in the program's name literally.
        std::fputs(CommandLine::helpText(program).toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return 0;
    case CommandLine::Action::ShowVersion:
        std::fputs(QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(), version).toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return 0;
    case CommandLine::Action::Fail:
        // Both values go in with one arg() call, so a "%2" inside the program's name is not taken
        // for a placeholder.
        std::fputs(QStringLiteral("%1: %2\n").arg(program, commandLine.error()).toLocal8Bit().constData(), stderr);
        std::fputs(QCoreApplication::translate("tunelo::CommandLine", "Try '%1 --help' for more information.\n")
                       .arg(program)
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        return 2;
    }
    // Every listed action has returned by now; any other value counts as a start.
    return -1;
}

} // namespace tunelo
