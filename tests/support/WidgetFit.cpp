/*
 * Walks through all the descendants of a window and reports two kinds of trouble: a control placed
 * outside the window's rectangle and a text wider than its control. The helpers at the top choose
 * which widgets count, how much width they need and how they are named in a message. One control
 * can give two entries, and an empty list means that nothing was found.
 */
#include "WidgetFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>

namespace tunelo::test {

namespace {

QString nameOf(const QWidget *widget)
{
    const QString name = widget->objectName();
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ')
        + (name.isEmpty() ? QStringLiteral("(unnamed)") : name);
}

// The width a control needs to show its whole text on one line; 0 when its text may wrap, be
// cut on purpose or scroll.
int neededWidth(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull())
            return 0;
        return label->sizeHint().width();
    }
    // Both classes are also QAbstractButtons, so they must be tested before the general button
    // branch below.
    if (qobject_cast<const QCheckBox *>(widget) || qobject_cast<const QRadioButton *>(widget))
        return widget->sizeHint().width();
    // A button with only an icon has no text to cut.
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text().isEmpty() ? 0 : button->minimumSizeHint().width();
    return 0;
}

bool isControl(const QWidget *widget)
{
    return qobject_cast<const QLabel *>(widget) || qobject_cast<const QAbstractButton *>(widget)
        || qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QComboBox *>(widget)
        || qobject_cast<const QGroupBox *>(widget);
}

} // namespace

QStringList controlsThatDoNotFit(QWidget *window)
{
    QStringList problems;
    const QRect inside = window->rect();
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // isVisibleTo() asks whether the widget would show if the window did, so a window not yet
        // shown can be checked too.
        if (!widget->isVisibleTo(window) || !isControl(widget))
            continue;
        // A nested widget's position is relative to its parent, so it is mapped to the window
        // first. In a window 300 wide, a control at x 250 fits with width 50 but not with 51.
        const QRect placed(widget->mapTo(window, QPoint()), widget->size());
        if (!inside.contains(placed))
            problems << QStringLiteral("%1 at (%2, %3) %4x%5 reaches outside the %6x%7 window")
                            .arg(nameOf(widget))
                            .arg(placed.x())
                            .arg(placed.y())
                            .arg(placed.width())
                            .arg(placed.height())
                            .arg(inside.width())
                            .arg(inside.height());
        // A needed width of 0 can never exceed the real width, so such widgets pass.
        if (const int needed = neededWidth(widget); needed > widget->width())
            problems << QStringLiteral("%1 is %2 wide for a text that needs %3").arg(nameOf(widget)).arg(widget->width()).arg(needed);
    }
    return problems;
}

} // namespace tunelo::test
