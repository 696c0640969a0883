#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace tunelo {

class PWMainController;
class PreferencesController;
class SingleInstance;

// The application's delegate: it makes the main window's controller when launching has
// finished, answers the life-cycle questions (closing the window does not quit; a new start
// shows the window again), and carries out the menu actions that belong to the application.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // Makes and shows the main window, then takes the files and links that came meanwhile.
    void applicationDidFinishLaunching();
    // Always false: the application lives on with its window closed.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    // A new start of the application (or a click on its launcher) while it runs.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void applicationWillTerminate();

    void goToWebsite(int tag);
    void openCloseMainWindow();
    void openPreferences();
    void openAboutWindow();
    void openFeedbackForm();
    void openReadMe();
    // Files opened with the application: imported into the library under the busy panel; the
    // application's own "tunelo://" addresses among them go to the information pages. Until
    // launching has finished they wait, and are then taken in the order they came.
    void applicationOpenFiles(const QStringList &paths);
    // Every later start of the application hands its files and links over through `instance`.
    void takeLaterStartsFrom(SingleInstance &instance);
    // A later start: shows the window and opens what it was given.
    void laterStartHandedOver(const QStringList &arguments);
    void addFiles(const QStringList &paths);
    // The listener chose files and folders to add.
    void addToLibrary();

    PWMainController *mainController() const { return m_myWindowController.get(); }
    PreferencesController *preferencesController() const { return m_prefsController.get(); }
    QWidget *aboutWindow() const { return m_aboutWindow.get(); }
    // How the application ends when the listener declines the licence (tests watch it).
    void setQuitFunction(std::function<void()> quit) { m_quit = std::move(quit); }

private:
    std::function<void()> m_quit;
    bool m_licenceDeclined = false;
    // Set once the window has been made and shown. Before that, a modal window of the start
    // (the welcome, a notice about the library) runs an event loop that may already deliver
    // hand-overs, which must not reach a controller still being made.
    bool m_launched = false;
    QList<QStringList> m_waitingArguments;
    std::unique_ptr<PWMainController> m_myWindowController;
    std::unique_ptr<PreferencesController> m_prefsController;
    std::unique_ptr<QWidget> m_aboutWindow;
};

} // namespace tunelo
