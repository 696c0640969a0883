/*
 * Writes a small report when a fatal signal ends the process and offers it to the user at a later
 * start. installHandlers() fills static buffers with the report's path, the version and the
 * program's path, and the signal handler uses nothing else of the reporter. A later run finds the
 * file by its suffix, renames it to mark it as offered, then asks what to do with it. The suffix
 * is thus the only state carried from one run to the next.
 */
#include "CrashReporter.h"

#include "AppSettings.h"
#include "ModalPresenter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace tunelo {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The suffix tells the two states of a report apart: this one means not offered yet, the next one
// offered, and only offered reports are ever pruned.
constexpr char kPendingSuffix[] = ".crash";
constexpr char kOfferedSuffix[] = ".txt";
// Old reports are of little use once offered; a crash loop must not fill the disk.
constexpr int kKeptReports = 10;

// Everything the handler needs is prepared at installation: inside the handler only
// async-signal-safe calls may run, which rules out memory allocation, Qt and stdio.
char g_reportPath[4096];
char g_version[128];
// With the program's path the frames' offsets can be turned into lines (addr2line -e).
char g_program[4096];
// A stack overflow leaves no stack to run the handler on.
alignas(16) char g_alternateStack[64 * 1024];

// write() may take fewer bytes than asked, so the loop goes on from where it stopped. An error or
// a zero result gives up on this text without a word; a handler has nobody to tell.
void writeText(int fd, const char *text)
{
    size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= size_t(written);
    }
}

// Digits come out last first and are then reversed. The do loop makes 0 print as "0", and 20
// digits hold the largest 64-bit value. For 7 with two digits at least, the buffer gets '7', then
// '0', and the text is "07".
void writeNumber(int fd, unsigned long long value, int minimumDigits = 1)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 20);
    while (count < minimumDigits && count < 20)
        digits[count++] = '0';
    char text[24];
    for (int i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    text[count] = '\0';
    writeText(fd, text);
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// gmtime_r is not on the list of async-signal-safe calls: the calendar date by arithmetic.
void writeUtcTime(int fd, long long seconds)
{
    // Division rounds toward zero, so a time before 1970 needs the correction below: -1 gives day
    // 0 and rest -1, which become day -1 and rest 86399, the last second of the day before.
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days are now counted from 1 March of year 0. With years that begin in March the leap day
    // comes last and does not shift the months before it. Day 11016 becomes 730484, which gives
    // era 4, dayOfEra 146096, yearOfEra 399 and dayOfYear 365.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // From March on, month lengths repeat in groups of five that make 153 days. dayOfYear 365
    // gives monthIndex 11, day 29 and month 2; January and February belong to the next calendar
    // year, so 399 + 1600 + 1 is 2000.
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    writeNumber(fd, static_cast<unsigned long long>(year), 4);
    writeText(fd, "-");
    writeNumber(fd, static_cast<unsigned long long>(month), 2);
    writeText(fd, "-");
    writeNumber(fd, static_cast<unsigned long long>(day), 2);
    writeText(fd, " ");
    writeNumber(fd, static_cast<unsigned long long>(rest / 3600), 2);
    writeText(fd, ":");
    writeNumber(fd, static_cast<unsigned long long>(rest / 60 % 60), 2);
    writeText(fd, ":");
    writeNumber(fd, static_cast<unsigned long long>(rest % 60), 2);
    writeText(fd, " UTC");
}

extern "C" void handleFatalSignal(int signal, siginfo_t *, void *)
{
    // Mode 0600 keeps the report readable for its owner alone. When the file cannot be opened the
    // report is skipped, but the signal is still raised below.
    const int fd = ::open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeText(fd, "Tunelo crash report\n\nSignal: ");
        writeNumber(fd, static_cast<unsigned long long>(signal));
        writeText(fd, " (");
        writeText(fd, signalName(signal));
        writeText(fd, ")\nTime: ");
        writeUtcTime(fd, static_cast<long long>(::time(nullptr)));
        writeText(fd, "\nVersion: ");
        writeText(fd, g_version);
        writeText(fd, "\nProgram: ");
        writeText(fd, g_program);
        writeText(fd, "\nProcess: ");
        writeNumber(fd, static_cast<unsigned long long>(::getpid()));
        writeText(fd, "\n\nBacktrace:\n");
        // A deeper stack is cut to its 64 innermost frames. The symbols go straight to the
        // descriptor, because backtrace_symbols() would allocate its result.
        void *frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // SA_RESETHAND has put the default action back: the signal raised again ends the process as
    // it would have ended without us (exit status, core dump), once this handler returns.
    ::raise(signal);
}

// Cuts the text to size - 1 bytes and always ends it with a zero: 5000 bytes for a 4096 byte
// buffer leave 4095. The size must be at least 1, or the subtraction wraps.
void copyInto(char *target, size_t size, const QByteArray &text)
{
    const size_t length = std::min(size - 1, size_t(text.size()));
    std::memcpy(target, text.constData(), length);
    target[length] = '\0';
}

} // namespace

CrashReporter &CrashReporter::shared()
{
    // Built at the first call, with the default folder, and kept until the program ends.
    static CrashReporter reporter;
    return reporter;
}

CrashReporter::CrashReporter(QString reportFolder)
    : m_folder(std::move(reportFolder))
    , m_openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
}

QString CrashReporter::defaultReportFolder()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::home().filePath(QStringLiteral(".local/share"));
    return QDir(data).filePath(QStringLiteral("Tunelo/Crash Reports"));
}

bool CrashReporter::installHandlers(const QString &version)
{
    // The folder must exist before a crash, since the handler only opens a file. On failure no
    // handler is installed.
    if (!QDir().mkpath(m_folder))
        return false;
    // The name is settled now, so its time is that of the installation; the time of the crash is
    // written inside the report. The process number keeps apart two instances started in the same
    // second. No file appears until a signal arrives.
    const QString name = QStringLiteral("Tunelo %1 %2%3")
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HHmmss")))
                             .arg(::getpid())
                             .arg(QLatin1String(kPendingSuffix));
    copyInto(g_reportPath, sizeof g_reportPath, QFile::encodeName(QDir(m_folder).filePath(name)));
    QString shownVersion = version.isEmpty() ? QCoreApplication::applicationVersion() : version;
    if (shownVersion.isEmpty())
        shownVersion = QStringLiteral("unknown");
    copyInto(g_version, sizeof g_version, shownVersion.toUtf8());
    // The link is resolved now, as the handler cannot use Qt to do it.
    copyInto(g_program, sizeof g_program, QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()));

    // The first backtrace() loads the unwinder, which allocates: done here, not in the handler.
    void *frame[1];
    ::backtrace(frame, 1);

    // The zeroed flags enable the stack. sigaltstack() registers it for the calling thread.
    stack_t stack = {};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_sigaction = handleFatalSignal;
    // SA_ONSTACK moves the handler to the stack registered above. SA_RESETHAND lets the raise at
    // the handler's end kill the process, and keeps a second fault of the same kind inside the
    // handler from entering it again.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    bool installed = true;
    // The call stands left of the && so that the remaining signals are still tried after one has
    // failed; a single failure is enough to answer false.
    for (int signal : kFatalSignals)
        installed = ::sigaction(signal, &action, nullptr) == 0 && installed;
    return installed;
}

QStringList CrashReporter::pendingReports() const
{
    QStringList reports;
    const QDir folder(m_folder);
    // QDir::Time alone puts the newest first; Reversed turns that into oldest first, which
    // offerReportsOfEarlierCrash() relies on to find the newest.
    const QFileInfoList entries = folder.entryInfoList({QLatin1Char('*') + QLatin1String(kPendingSuffix)},
                                                       QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo &entry : entries)
        reports << entry.absoluteFilePath();
    return reports;
}

void CrashReporter::offerReportsOfEarlierCrash()
{
    const QStringList pending = pendingReports();
    if (pending.isEmpty())
        return;

    // Marked as offered before asking, so that a crash while the alert is up does not offer the
    // same report for ever.
    QString newest;
    // The list runs from old to new, so the last pass leaves the newest report. If a rename fails,
    // the old path is kept, which can still be opened, and that report stays pending for the next
    // start.
    for (const QString &report : pending) {
        QString offered = report;
        offered.chop(qsizetype(std::strlen(kPendingSuffix)));
        offered += QLatin1String(kOfferedSuffix);
        newest = QFile::rename(report, offered) ? offered : report;
    }
    // Runs after the renaming, so the reports just marked count among those kept.
    pruneOfferedReports();

    AlertRequest request;
    request.messageText = QCoreApplication::translate("CrashReporter", "Tunelo quit unexpectedly the last time it was used.");
    request.informativeText = QCoreApplication::translate(
        "CrashReporter",
        "A short report of what happened was saved on your computer. You can look at it, and tell us "
        "about the problem with the feedback form. The report is sent to nobody unless you send it.");
    request.buttonTitles = {QCoreApplication::translate("CrashReporter", "Show Report"),
                            QCoreApplication::translate("CrashReporter", "Send Feedback..."),
                            QCoreApplication::translate("CrashReporter", "Ignore")};

    ModalPresenter &presenter = ModalPresenter::current();
    presenter.activateApplication();
    // The first button opens the report, the second the report and the form, and any other answer
    // opens nothing.
    const int answer = presenter.runAlert(request).buttonCode;
    if (answer == AlertFirstButtonReturn || answer == AlertSecondButtonReturn)
        m_openUrl(QUrl::fromLocalFile(newest));
    // The report opens beside the form, so that it can be pasted in.
    if (answer == AlertSecondButtonReturn)
        openFeedbackForm();
}

void CrashReporter::openFeedbackForm()
{
    m_openUrl(QUrl(settings::appAddress(settings::FeedbackFormURL)));
}

void CrashReporter::pruneOfferedReports() const
{
    const QFileInfoList offered = QDir(m_folder).entryInfoList({QLatin1Char('*') + QLatin1String(kOfferedSuffix)},
                                                               QDir::Files, QDir::Time);
    // The list is newest first, so everything from index 10 on is the oldest: of 12 reports, those
    // at 10 and 11 go. With ten or fewer the loop does not run.
    for (qsizetype i = kKeptReports; i < offered.size(); ++i)
        QFile::remove(offered[i].absoluteFilePath());
}

} // namespace tunelo
