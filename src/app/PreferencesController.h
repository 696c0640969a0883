#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QLineEdit;
class QWidget;

namespace Ui {
class Preferences;
}

namespace tunelo {

// The preferences window: the music folder and its move, the switches that only the listener
// sets, and the addresses and keys of the web services. Controls are bound to the settings both
// ways, so a setting changed elsewhere shows at once. Made on first use and kept to the end.
class PreferencesController : public QObject {
    Q_OBJECT
public:
    // Why a move must not happen now (a download writing into the folder, say), or empty.
    using MoveGuard = std::function<QString()>;
    // Told after the folder moved, so that what points into the old folder can follow it.
    using FolderMovedHandler = std::function<void(const QString &from, const QString &to)>;

    explicit PreferencesController(QObject *parent = nullptr);
    ~PreferencesController() override;

    static QString windowNibName() { return QStringLiteral("Preferences"); }

    // The window, its layout loaded on the first call.
    QWidget *window();
    void showWindow();

    void setMoveGuard(MoveGuard guard) { m_moveGuard = std::move(guard); }
    void setFolderMovedHandler(FolderMovedHandler handler) { m_folderMoved = std::move(handler); }

public slots:
    // Moves the music folder, as "Tunelo Music", into a folder the listener chooses.
    void changeMusicFolder();
    // Moves the music folder back to ~/Music/Tunelo/Tunelo Music.
    void resetMusicFolder();

private:
    void loadWindow();
    void bindCheckBox(QCheckBox *box, const QString &key);
    void bindLineEdit(QLineEdit *field, const QString &key);
    void showMusicFolder();
    void restoreServiceDefaults();
    // Moves the folder and points "MusicFolder" at the new place; on failure tells the listener
    // and leaves the setting as it was.
    bool moveMusicFolder(const QString &from, const QString &to);

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<Ui::Preferences> m_ui;
    MoveGuard m_moveGuard;
    FolderMovedHandler m_folderMoved;
};

} // namespace tunelo
