#pragma once

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class Welcome;
}

namespace tunelo {

// The window that shows the licence agreement when Tunelo starts without a readable library.
// The listener accepts it, and start-up goes on, or declines it, and the application quits before
// the main window ever shows. It lives for one modal run.
class WelcomeWindowController : public QObject {
    Q_OBJECT
public:
    using QuitFunction = std::function<void()>;

    // `quit` ends the application; the default leaves the event loop when one runs and exits the
    // process otherwise (the welcome window runs during start-up, before the loop may have begun).
    explicit WelcomeWindowController(QuitFunction quit = {}, QObject *parent = nullptr);
    ~WelcomeWindowController() override;

    // Runs the window modally; returns after Accept (true) or Decline (false, having quit).
    bool showWindow();

    QDialog *window() const { return m_window.get(); }

public slots:
    void accept();
    void decline();

private:
    void awakeFromNib();

    std::unique_ptr<QDialog> m_window;
    std::unique_ptr<Ui::Welcome> m_ui;
    QuitFunction m_quit;
};

} // namespace tunelo
