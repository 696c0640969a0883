#pragma once

#include <QString>
#include <QStringList>

namespace tunelo {

// What a start of the program is asked on its command line, after the application object has
// taken Qt's own options (-platform, -style and the like). An argument that begins with "--" is
// an option; every other one is a file or an address to open, as the desktop passes them.
//
// Options: --help and --version answer and end the start; the web engine's switches
// (--no-sandbox, --remote-debugging-port=9222, ...) and whatever follows --webEngineArgs go to
// the engine; "--" ends the options, so that a file whose name begins with "--" can be opened.
// Any other option is an error, since taking it for a file would import (or hand to the running
// instance) a path that nobody meant.
class CommandLine {
public:
    enum class Action { Start, ShowHelp, ShowVersion, Fail };

    // `arguments` without the program's name.
    static CommandLine parse(const QStringList &arguments);

    Action action() const { return m_action; }
    // The files and addresses, in the order given.
    const QStringList &files() const { return m_files; }
    const QStringList &webEngineSwitches() const { return m_webEngineSwitches; }
    // Why the command line was refused (action Fail), for the listener.
    const QString &error() const { return m_error; }

    // The text --help prints; `program` is the name the listener typed.
    static QString helpText(const QString &program);

private:
    Action m_action = Action::Start;
    QStringList m_files;
    QStringList m_webEngineSwitches;
    QString m_error;
};

// Answers --help, --version or a refused command line the way command-line programs do: the
// text on the standard output (the error on the standard error) and the exit status, 0 or 2.
// Returns -1 for a command line that starts the application.
int answerCommandLine(const CommandLine &commandLine, const QString &program, const QString &version);

} // namespace tunelo
