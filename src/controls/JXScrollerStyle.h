#pragma once

#include <QProxyStyle>

namespace tunelo {

// Gives QScrollBar's own mouse handling the part rectangles that JXScroller draws, so that a
// click lands on the arrow or knob the listener sees. Parts the bar is too short to use answer
// no hit: arrows only on a bar too short for a knob, nothing on one too short for both arrows.
class JXScrollerStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                         const QWidget *widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                     const QPoint &position, const QWidget *widget = nullptr) const override;
};

} // namespace tunelo
