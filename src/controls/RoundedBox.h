#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QString>
#include <QWidget>

namespace tunelo {

// A box of the window layouts: a vertical two-colour gradient inside a rectangle with corners of
// radius 4, outlined by a border of its own colour and width. It also keeps a plain background
// colour, a title with its colour and font, a selection flag and a full-title-bar flag, which it
// stores and redisplays for but does not draw. A click inside the box ends there.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 4.0;

    explicit RoundedBox(QWidget *parent = nullptr);

    // The defaults of a box made in code.
    void setDefaults();
    // The look of a box that comes from a window layout: the shell calls this once the layout is
    // set up, as every box of the running application shows it.
    void awakeFromNib();

    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &color);
    // Gradient colours are kept as RGB; a colour that has none (an invalid one) is kept as none,
    // and no gradient is drawn while either is missing.
    QColor gradientStartColor() const { return m_gradientStartColor; }
    void setGradientStartColor(const QColor &color);
    QColor gradientEndColor() const { return m_gradientEndColor; }
    void setGradientEndColor(const QColor &color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color);
    bool drawsFullTitleBar() const { return m_drawsFullTitleBar; }
    void setDrawsFullTitleBar(bool flag);
    bool selected() const { return m_selected; }
    void setSelected(bool flag);
    // Decides which colour changes redisplay the box; the gradient is drawn either way.
    bool drawsGradientBackground() const { return m_drawsGradientBackground; }
    void setDrawsGradientBackground(bool flag);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QColor titleColor() const { return m_titleColor; }
    void setTitleColor(const QColor &color);
    QFont titleFont() const { return m_titleFont; }
    void setTitleFont(const QFont &font);
    bool isTitleEditable() const { return m_titleEditable; }
    void setTitleEditable(bool editable) { m_titleEditable = editable; }

    // The outline the gradient is clipped to and the border follows, for the current size.
    QPainterPath outlinePath() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    double m_borderWidth = 0;
    QColor m_borderColor;
    QColor m_gradientStartColor;
    QColor m_gradientEndColor;
    QColor m_backgroundColor;
    bool m_drawsFullTitleBar = false;
    bool m_selected = false;
    bool m_drawsGradientBackground = true;
    QString m_title;
    QColor m_titleColor;
    QFont m_titleFont;
    bool m_titleEditable = true;
};

} // namespace tunelo
