#pragma once

#include <QBrush>
#include <QWidget>

namespace tunelo {

// The control bar of the main window: its background is "main-bar-bg.png" tiled at 4 by 93
// points, the tiles starting at the view's own lower-left corner wherever the view lies.
class PWControlPanelView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kTileSize{4, 93};

    explicit PWControlPanelView(QWidget *parent = nullptr);

    // Builds the pattern once; the constructor runs it, as a view loaded from a layout would.
    void awakeFromNib();
    const QBrush &patternImageColor() const { return m_patternImageColor; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QBrush m_patternImageColor;
};

} // namespace tunelo
