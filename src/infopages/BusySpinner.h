#pragma once

#include <QWidget>

class QTimer;

namespace tunelo {

// The small turning wheel laid over the busy page while a song's information comes in.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget *parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer *m_timer = nullptr;
    int m_step = 0;
};

} // namespace tunelo
