/*
 * Answers Qt's questions about scroll bar parts from JXScrollerGeometry and hands other controls
 * and metrics to the base proxy style. The rectangle query and the hit test both rebuild the
 * geometry from the option they are given, so the style holds no state and one instance can serve
 * many bars. The hit test settles the arrows directly and then uses subControlRect for the knob
 * and page areas.
 */
#include "JXScrollerStyle.h"

#include "JXScroller.h"

#include <QStyleOptionSlider>

namespace tunelo {

namespace {

JXScrollerGeometry geometryOf(const QStyleOptionSlider &slider, const QWidget *widget)
{
    // A JXScroller supplies the placement it last read, so hits match its drawing; for another
    // widget the setting is read at each query.
    const auto *scroller = qobject_cast<const JXScroller *>(widget);
    const bool doubleMax = scroller ? scroller->isDoubleMax()
                                    : JXScroller::currentArrowPosition() == QLatin1String("DoubleMax");
    return JXScrollerGeometry::compute(slider.rect.size(), doubleMax, slider.minimum, slider.maximum,
                                       slider.sliderPosition, slider.pageStep);
}

QRect toWidget(const QRectF &rect, const QStyleOption &option)
{
    // The geometry starts at 0, 0, so a part is moved to the option's origin. An empty part stays
    // a null rectangle.
    return rect.isEmpty() ? QRect() : rect.toRect().translated(option.rect.topLeft());
}

} // namespace

int JXScrollerStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return JXScroller::kThickness;
    case PM_ScrollBarSliderMin:
        return JXScroller::kMinimumKnobLength;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect JXScrollerStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                                      SubControl subControl, const QWidget *widget) const
{
    const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !slider)
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    const JXScrollerGeometry geometry = geometryOf(*slider, widget);
    const QRectF slot = geometry.knobSlot;
    const QRectF knob = geometry.knob;
    switch (subControl) {
    case SC_ScrollBarSubLine:
        return toWidget(geometry.decrementLine, *option);
    case SC_ScrollBarAddLine:
        return toWidget(geometry.incrementLine, *option);
    case SC_ScrollBarGroove:
        return toWidget(slot, *option);
    case SC_ScrollBarSlider:
        return toWidget(knob, *option);
    case SC_ScrollBarSubPage:
        // Without a knob nothing divides the slot, so both page areas are empty. With a slot from
        // 0 to 170 and a knob from 75 to 95, they are 0 to 75 and 95 to 170.
        if (knob.isEmpty())
            return {};
        return toWidget(geometry.horizontal ? QRectF(slot.left(), slot.top(), knob.left() - slot.left(), slot.height())
                                            : QRectF(slot.left(), slot.top(), slot.width(), knob.top() - slot.top()),
                        *option);
    case SC_ScrollBarAddPage:
        if (knob.isEmpty())
            return {};
        return toWidget(geometry.horizontal
                            ? QRectF(knob.right(), slot.top(), slot.right() - knob.right(), slot.height())
                            : QRectF(slot.left(), knob.bottom(), slot.width(), slot.bottom() - knob.bottom()),
                        *option);
    default:
        return {};
    }
}

QStyle::SubControl JXScrollerStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                                          const QPoint &position, const QWidget *widget) const
{
    const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !slider)
        return QProxyStyle::hitTestComplexControl(control, option, position, widget);
    const JXScrollerGeometry geometry = geometryOf(*slider, widget);
    if (geometry.usableParts == JXScroller::NoScrollerParts)
        return SC_None;
    const QPointF local = position - option->rect.topLeft();
    // QRectF::contains includes the edges, so adjoining arrows share one: with the buttons at 170
    // and 185, pixel 185 is in both. Testing increment first gives it to the button drawn there.
    if (geometry.incrementLine.contains(local))
        return SC_ScrollBarAddLine;
    if (geometry.decrementLine.contains(local))
        return SC_ScrollBarSubLine;
    if (geometry.usableParts != JXScroller::AllScrollerParts)
        return SC_None;
    // subControlRect has already added the option's origin, so these parts are compared with
    // position and not with local.
    for (SubControl part : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage}) {
        if (subControlRect(control, option, part, widget).contains(position))
            return part;
    }
    return SC_None;
}

} // namespace tunelo
