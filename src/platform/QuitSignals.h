#pragma once

#include <QObject>

#include <csignal>
#include <functional>

class QSocketNotifier;

namespace tunelo {

// Turns the polite requests to end (SIGTERM from a logout or `kill`, SIGINT from Ctrl-C, SIGHUP
// from a closed terminal) into the application's normal quit, so that the quit steps run as for
// the Quit menu item. A signal handler may not call into Qt: it only writes the signal's number
// into a pipe, and a socket notifier on the main thread reads it there and calls `quit`.
// A second request of the same kind while the quit runs ends the process at once, as it would
// without this object. One exists at a time; its destructor puts the earlier handlers back.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(std::function<void()> quit, QObject *parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers and the pipe could be set up.
    bool isInstalled() const { return m_notifier != nullptr; }

private:
    void readSignals();

    std::function<void()> m_quit;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    struct sigaction m_previous[3] = {};
};

} // namespace tunelo
