#include "Log.h"
#include "ModalPresenter.h"
#include "WidgetModalPresenter.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

using namespace tunelo;

namespace {

// Acts on the message box once it is on screen, as a listener would.
void whenAlertShows(std::function<void(QMessageBox &)> action)
{
    auto *poll = new QTimer(QApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action = std::move(action)] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        action(*box);
    });
    poll->start(5);
}

QPushButton *buttonTitled(QMessageBox &box, const QString &title)
{
    for (QAbstractButton *button : box.buttons())
        if (button->text() == title)
            return qobject_cast<QPushButton *>(button);
    return nullptr;
}

AlertRequest confirmation()
{
    AlertRequest request;
    request.messageText = QStringLiteral("Tunelo!");
    request.informativeText = QStringLiteral("Download this song?");
    request.buttonTitles = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    request.showsSuppressionButton = true;
    return request;
}

} // namespace

TEST(WidgetModalPresenter, ButtonsAnswerTheirCodesInOrder)
{
    WidgetModalPresenter presenter;
    struct Case {
        QString press;
        bool tick;
        int expectedCode;
    };
    for (const Case &c : {Case{QStringLiteral("OK"), false, AlertFirstButtonReturn},
                          Case{QStringLiteral("Cancel"), true, AlertSecondButtonReturn}}) {
        QString shownText, shownInfo;
        bool checkBoxShown = false;
        whenAlertShows([&](QMessageBox &box) {
            shownText = box.text();
            shownInfo = box.informativeText();
            checkBoxShown = box.checkBox() && box.checkBox()->isVisible() && !box.checkBox()->isChecked();
            if (c.tick)
                box.checkBox()->setChecked(true);
            QTest::mouseClick(buttonTitled(box, c.press), Qt::LeftButton);
        });
        const AlertResponse response = presenter.runAlert(confirmation());
        EXPECT_EQ(response.buttonCode, c.expectedCode) << c.press.toStdString();
        EXPECT_EQ(response.suppressionButtonChecked, c.tick);
        EXPECT_EQ(shownText, QStringLiteral("Tunelo!"));
        EXPECT_EQ(shownInfo, QStringLiteral("Download this song?"));
        EXPECT_TRUE(checkBoxShown) << "the suppression box shows, unticked";
    }
}

TEST(WidgetModalPresenter, EscapePressesCancel)
{
    WidgetModalPresenter presenter;
    whenAlertShows([](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_EQ(presenter.runAlert(confirmation()).buttonCode, AlertSecondButtonReturn);

    AlertRequest notice;
    notice.messageText = QStringLiteral("File not found");
    notice.buttonTitles = {QStringLiteral("OK")};
    bool hasCheckBox = true;
    whenAlertShows([&](QMessageBox &box) {
        hasCheckBox = box.checkBox() != nullptr;
        QTest::keyClick(&box, Qt::Key_Escape);
    });
    EXPECT_EQ(presenter.runAlert(notice).buttonCode, AlertFirstButtonReturn);
    EXPECT_FALSE(hasCheckBox);
}

TEST(WidgetModalPresenter, OutsideTextsShowAsPlainText)
{
    WidgetModalPresenter presenter;
    AlertRequest request = confirmation();
    request.messageText = QStringLiteral("<h1>502 Bad Gateway</h1>");
    request.informativeText = QStringLiteral("<p>The proxy said <b>no</b>. <a href=\"http://evil.example/\">Retry</a></p>");
    QStringList shown;
    bool everyLabelPlain = true;
    whenAlertShows([&](QMessageBox &box) {
        for (QLabel *label : box.findChildren<QLabel *>()) {
            if (label->text().isEmpty())
                continue;
            shown.append(label->text());
            everyLabelPlain = everyLabelPlain && label->textFormat() == Qt::PlainText && !label->openExternalLinks();
        }
        QTest::keyClick(&box, Qt::Key_Escape);
    });
    presenter.runAlert(request);
    EXPECT_TRUE(shown.contains(request.messageText)) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(request.informativeText)) << shown.join(u'|').toStdString();
    EXPECT_TRUE(everyLabelPlain) << "the texts show as they read, markup characters and all";
}

// A service's whole error page in an alert kept the window stuck for seconds while the box laid
// it out: what shows is a readable start of it, and the log keeps all of it.
TEST(WidgetModalPresenter, LongTextsShowShortenedAndGoWholeToTheLog)
{
    const QString huge = QStringLiteral("Error 500: ") + QString(2 * 1024 * 1024, QLatin1Char('x'));
    const QString atLimit(400, QLatin1Char('y'));
    // Pairs of UTF-16 units, so that a cut at the limit would fall inside one.
    QString notes = QStringLiteral("a");
    while (notes.size() < 1000)
        notes += QStringLiteral("\U0001F3B5");
    struct Case {
        const char *what;
        QString text;
        bool shortened;
    };
    const Case cases[] = {
        {"two mebibytes", huge, true},
        {"exactly the limit", atLimit, false},
        {"characters of two units", notes, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList logged;
        setLogSink([&](const QString &line) { logged.append(line); });
        WidgetModalPresenter presenter;
        AlertRequest request;
        request.messageText = c.text;
        request.informativeText = c.text;
        request.buttonTitles = {QStringLiteral("OK")};
        QString shownText, shownInfo;
        whenAlertShows([&](QMessageBox &box) {
            shownText = box.text();
            shownInfo = box.informativeText();
            QTest::keyClick(&box, Qt::Key_Escape);
        });
        presenter.runAlert(request);
        setLogSink(nullptr);

        for (const QString &shown : {shownText, shownInfo}) {
            if (!c.shortened) {
                EXPECT_EQ(shown, c.text);
                continue;
            }
            EXPECT_LE(shown.size(), 401);
            EXPECT_GE(shown.size(), 300);
            EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
            const QString start = shown.chopped(1);
            EXPECT_TRUE(c.text.startsWith(start));
            EXPECT_FALSE(start.back().isHighSurrogate()) << "no half character before the ellipsis";
        }
        if (c.shortened) {
            ASSERT_EQ(logged.size(), 2);
            EXPECT_TRUE(logged[0].endsWith(c.text));
        } else {
            EXPECT_TRUE(logged.isEmpty());
        }
    }
}

TEST(WidgetModalPresenter, RunsADialogModally)
{
    WidgetModalPresenter presenter;
    QDialog dialog;
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_TRUE(dialog.isModal() || dialog.windowModality() == Qt::ApplicationModal);
        dialog.accept();
    });
    EXPECT_EQ(presenter.runDialog(dialog), QDialog::Accepted);
}

TEST(WidgetModalPresenter, AlertsAndDialogsStandInFrontOfTheWindowTheyBelongTo)
{
    WidgetModalPresenter presenter;
    // Nothing on screen yet (the welcome at a first start): an alert is a window of its own.
    QWindow *ownerOfLonelyAlert = reinterpret_cast<QWindow *>(1);
    whenAlertShows([&](QMessageBox &box) {
        ownerOfLonelyAlert = box.windowHandle()->transientParent();
        box.buttons().first()->click();
    });
    presenter.runAlert(confirmation());
    EXPECT_EQ(ownerOfLonelyAlert, nullptr);

    QMainWindow main;
    main.resize(400, 300);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

    // An alert on the window, and one that comes up while it is open, on that alert.
    QWindow *ownerOfFirst = nullptr;
    QWindow *first = nullptr;
    QWindow *ownerOfSecond = nullptr;
    whenAlertShows([&](QMessageBox &box) {
        first = box.windowHandle();
        ownerOfFirst = first->transientParent();
        whenAlertShows([&](QMessageBox &second) {
            ownerOfSecond = second.windowHandle()->transientParent();
            second.buttons().first()->click();
        });
        AlertRequest again;
        again.messageText = QStringLiteral("Could not connect to server");
        presenter.runAlert(again);
        box.buttons().first()->click();
    });
    presenter.runAlert(confirmation());
    EXPECT_EQ(ownerOfFirst, main.windowHandle());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ownerOfSecond, first) << "the second alert stands on the first";

    // A window of ours run modally, made without a parent, stands on the main window too.
    QDialog dialog;
    QWindow *ownerOfDialog = nullptr;
    QTimer::singleShot(0, &dialog, [&] {
        ownerOfDialog = dialog.windowHandle()->transientParent();
        dialog.accept();
    });
    presenter.runDialog(dialog);
    EXPECT_EQ(ownerOfDialog, main.windowHandle());
}

TEST(ModalPresenter, InstallReplacesAndRestores)
{
    class Silent : public WidgetModalPresenter {
    public:
        void beep() override { ++beeps; }
        int beeps = 0;
    };
    auto silent = std::make_unique<Silent>();
    Silent *raw = silent.get();
    auto previous = ModalPresenter::install(std::move(silent));
    ModalPresenter::current().beep();
    EXPECT_EQ(raw->beeps, 1);
    ModalPresenter::install(std::move(previous));
    EXPECT_EQ(dynamic_cast<Silent *>(&ModalPresenter::current()), nullptr);
}
