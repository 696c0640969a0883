#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace tunelo {

// The floating panel that stands in front of long operations run on the main thread: a one-line
// message over a busy bar. One panel at a time: callers take the shared one, show it, and end it
// with close(), which destroys it; the next sharedPanel() starts afresh with "Please wait...".
class PWBusyPanel : public QWidget {
    Q_OBJECT
public:
    static PWBusyPanel *sharedPanel();

    // Replaces the message and paints it before returning, so that the text is seen even though
    // the caller keeps the main thread busy and no event is processed until it is done.
    void setInformativeText(const QString &text);
    QString informativeText() const { return m_text; }

    ~PWBusyPanel() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    PWBusyPanel();
    void showElidedText();

    QLabel *m_textfield;
    QProgressBar *m_progress;
    QString m_text;

    static QPointer<PWBusyPanel> s_shared;
};

} // namespace tunelo
