/*
 * Checks crash reports from the crash to the offer at the next start. The test program runs itself
 * again as a child, which a static initialiser crashes before main when two environment variables
 * are set. The parent then reads the report from the temporary folder both processes share, and
 * lets a second reporter offer it through scripted alerts and a recording URL opener.
 */
#include "CrashReporter.h"

#include "AppSettings.h"
#include "ScriptedModalPresenter.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdlib>

namespace tunelo {
namespace {

// Parent and child agree on these names. A normal test run has neither variable set, so the
// initialiser below returns false and the tests run as usual.
constexpr char kCrashFolderVariable[] = "TUNELO_TEST_CRASH_FOLDER";
constexpr char kCrashSignalVariable[] = "TUNELO_TEST_CRASH_SIGNAL";

// The crashing child is this test program started again with the two variables set: it installs
// the handlers and dies before any test (or the application object) exists.
[[maybe_unused]] const bool g_crashChild = [] {
    const char *folder = std::getenv(kCrashFolderVariable);
    const char *signal = std::getenv(kCrashSignalVariable);
    if (!folder || !signal)
        return false;
    CrashReporter reporter(QString::fromLocal8Bit(folder));
    reporter.installHandlers(QStringLiteral("9.9-test"));
    // std::abort ends the process even if a handler for SIGABRT returns; other signals are raised
    // directly. Should the process outlive the raise, the initialiser returns and the child exits
    // normally, which crashChild answers with false.
    if (std::atoi(signal) == SIGABRT)
        std::abort();
    std::raise(std::atoi(signal));
    return true;
}();

// A file that cannot be opened reads as empty, so the comparisons with a report's text fail rather
// than the helper.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CrashReporterTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    // Runs the crashing child and answers whether it died by a signal.
    bool crashChild(int signal)
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kCrashFolderVariable), m_folder.path());
        environment.insert(QString::fromLatin1(kCrashSignalVariable), QString::number(signal));
        // Sanitizers would print their own report over ours; they need not run in the child.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_abort=0:handle_segv=0:detect_leaks=0"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // If the child survives its signal, this argument makes it list the tests and exit instead
        // of running them all over again.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_list_tests")});
        // A child that does not start or hangs for a minute counts as not having crashed.
        if (!child.waitForFinished(60000))
            return false;
        return child.exitStatus() == QProcess::CrashExit;
    }

    // Each test instance gets its own folder, removed with the fixture, so one crash leaves
    // exactly one pending report.
    QTemporaryDir m_folder;
};

TEST_P(CrashReporterTest, CrashLeavesAReportThatTheNextStartOffers)
{
    const int signal = GetParam();
    ASSERT_TRUE(crashChild(signal)) << "the child must still die of its signal";

    CrashReporter reporter(m_folder.path());
    const QStringList pending = reporter.pendingReports();
    ASSERT_EQ(pending.size(), 1);
    const QString report = QString::fromUtf8(readFile(pending.first()));
    // For SIGSEGV, 11 on Linux, the expected text is "Signal: 11 (SIGSEGV)"; sigabbrev_np answers
    // the name without its "SIG".
    EXPECT_TRUE(report.contains(QStringLiteral("Signal: %1 (SIG%2)").arg(signal).arg(QLatin1String(sigabbrev_np(signal)))))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Version: 9.9-test")));
    // Only the year is compared, since the exact moment of the child's crash is not known here.
    EXPECT_TRUE(report.contains(QStringLiteral("Time: %1").arg(QDateTime::currentDateTimeUtc().date().year())));
    // Takes everything after the heading; if the heading is missing this is empty, and the check
    // fails as well.
    const QString backtrace = report.section(QStringLiteral("Backtrace:\n"), 1);
    EXPECT_FALSE(backtrace.trimmed().isEmpty()) << "frames follow the backtrace heading";

    test::ScopedScriptedPresenter presenter;
    presenter->answerNextAlert(AlertSecondButtonReturn); // Send Feedback...
    QList<QUrl> opened;
    // Records the addresses instead of opening them, and answers true as if each had opened.
    reporter.setUrlOpener([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    // Set only around the offer: the settings are shared, and the test at the end of the file
    // expects the default form address.
    UserDefaults::standard().setString(settings::FeedbackFormURL, QStringLiteral("http://127.0.0.1:9/form"));
    reporter.offerReportsOfEarlierCrash();
    UserDefaults::standard().removeObjectForKey(settings::FeedbackFormURL);

    ASSERT_EQ(presenter->alerts.size(), 1u);
    ASSERT_EQ(opened.size(), 2);
    // The order matters: first the report file, then the form.
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_EQ(readFile(opened[0].toLocalFile()), report.toUtf8()) << "the report itself is shown";
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("http://127.0.0.1:9/form")));

    // Offered once: the next start says nothing.
    EXPECT_TRUE(reporter.pendingReports().isEmpty());
    reporter.offerReportsOfEarlierCrash();
    EXPECT_EQ(presenter->alerts.size(), 1u);
}

// Names the instances SIGSEGV and SIGABRT, so a failure tells which signal it belongs to.
INSTANTIATE_TEST_SUITE_P(CrashReporter, CrashReporterTest, ::testing::Values(SIGSEGV, SIGABRT),
                         [](const auto &testCase) { return std::string("SIG") + sigabbrev_np(testCase.param); });

// First an empty folder, which must raise no alert, then a report written by hand, whose offer is
// turned down with the third button.
TEST(CrashReporter, IgnoredOfferOpensNothingAndCleanStartsSayNothing)
{
    QTemporaryDir folder;
    CrashReporter reporter(folder.path());
    QList<QUrl> opened;
    reporter.setUrlOpener([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    test::ScopedScriptedPresenter presenter;
    reporter.offerReportsOfEarlierCrash();
    EXPECT_TRUE(presenter->alerts.empty());

    QFile report(folder.filePath(QStringLiteral("Tunelo 2026-01-01 000000 42.crash")));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write("Tunelo crash report\n");
    report.close();
    presenter->answerNextAlert(AlertThirdButtonReturn);
    reporter.offerReportsOfEarlierCrash();
    EXPECT_EQ(presenter->alerts.size(), 1u);
    EXPECT_TRUE(opened.isEmpty());

    // Asked for directly, the form opens without any report; it is the only address recorded, so
    // the ignored offer added none.
    reporter.openFeedbackForm();
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(settings::FeedbackFormURLDefault)}));
}

} // namespace
} // namespace tunelo
