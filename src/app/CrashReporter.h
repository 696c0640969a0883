#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace tunelo {

// Our small crash and feedback reporter. At start it catches the fatal signals: a crash leaves a
// short report (signal, time, version, backtrace) in the report folder before the process dies
// as it would have. At the next start the listener is offered to look at it and to tell us with
// the feedback form. Nothing is ever sent anywhere by us.
class CrashReporter {
public:
    using UrlOpener = std::function<bool(const QUrl &url)>;

    static CrashReporter &shared();

    // Reports in `reportFolder`; by default "Crash Reports" in Tunelo's XDG data folder.
    explicit CrashReporter(QString reportFolder = defaultReportFolder());

    static QString defaultReportFolder();
    QString reportFolder() const { return m_folder; }

    // Catches SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT for the rest of the process's life.
    // One reporter per process catches them: a second call moves the reports to its folder.
    bool installHandlers(const QString &version = QString());

    // Reports of crashes that have not been offered yet, oldest first.
    QStringList pendingReports() const;

    // When an earlier run crashed, tells the listener and offers the report and the feedback
    // form. Each report is offered once.
    void offerReportsOfEarlierCrash();

    // Opens the feedback form ("FeedbackFormURL") in the browser.
    void openFeedbackForm();

    // How addresses and files are opened; QDesktopServices::openUrl unless replaced.
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

private:
    void pruneOfferedReports() const;

    QString m_folder;
    UrlOpener m_openUrl;
};

} // namespace tunelo
