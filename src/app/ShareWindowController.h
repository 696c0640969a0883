#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QDialog;
class QLineEdit;
class QPlainTextEdit;

namespace Ui {
class Share;
}

namespace tunelo {

class ShareWindowControllerDelegate;

// The dialog in which the listener gives a playlist its public title, description and tags
// before it is shared (layout "Share"). One is made for each share and shown once, modally.
//
// Make it with std::make_shared: the delegate may let go of the dialog from inside
// performShare, and showWindow keeps itself alive until it has returned.
class ShareWindowController : public QObject, public std::enable_shared_from_this<ShareWindowController> {
    Q_OBJECT
public:
    // The most tags a shared playlist carries; the service ignores any beyond.
    static constexpr int maximumTags = 5;

    explicit ShareWindowController(QObject *parent = nullptr);
    ~ShareWindowController() override;

    static QString windowNibName() { return QStringLiteral("Share"); }

    // Not owned; it must outlive the dialog's modal run.
    void setDelegate(ShareWindowControllerDelegate *delegate) { m_delegate = delegate; }
    ShareWindowControllerDelegate *delegate() const { return m_delegate; }
    // The follow-up the listener chose with the menu item: 1 Facebook, 2 Twitter, else the
    // link is copied and shown.
    void setTag(int tag) { m_tag = tag; }
    int tag() const { return m_tag; }

    // Before the dialog is shown, what its fields start with; after OK, what the listener
    // entered. Unset until given or until OK.
    void setDescription(const QString &description) { m_description = description; }
    std::optional<QString> description() const { return m_description; }
    void setTitle(const QString &title) { m_title = title; }
    std::optional<QString> title() const { return m_title; }
    // The tags, joined with ",".
    void setTagstring(const QString &tagstring) { m_tagstring = tagstring; }
    std::optional<QString> tagstring() const { return m_tagstring; }

    // Runs the dialog modally for the whole application. After OK the delegate is sent
    // performShare once the modal run has ended (the dialog may then be disposed of safely).
    void showWindow();

    QDialog *window() const { return m_window.get(); }

    // The first `maximumTags` comma-separated parts of the text, joined again with ",".
    static QString limitedTagstring(const QString &text);

public slots:
    void ok();
    void cancel();

private:
    void awakeFromNib();

    std::unique_ptr<QDialog> m_window;
    std::unique_ptr<Ui::Share> m_ui;
    ShareWindowControllerDelegate *m_delegate = nullptr;
    int m_tag = 0;
    std::optional<QString> m_description;
    std::optional<QString> m_title;
    std::optional<QString> m_tagstring;
    bool m_confirmed = false;
};

} // namespace tunelo
