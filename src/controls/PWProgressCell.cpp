#include "PWProgressCell.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace tunelo {

namespace {

double propertyOf(const QObject *object, const char *name)
{
    bool ok = false;
    const double number = object->property(name).toDouble(&ok);
    return ok && std::isfinite(number) ? number : 0.0;
}

} // namespace

PWProgressCell::PWProgressCell(QObject *parent) : QStyledItemDelegate(parent) {}

QObject *PWProgressCell::indicatorOf(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QVariantMap)
        return indicatorOf(value.toMap().value(QStringLiteral("Progress")));
    return value.metaType().flags().testFlag(QMetaType::PointerToQObject) ? value.value<QObject *>() : nullptr;
}

QString PWProgressCell::megabytesText(double bytes)
{
    const float megabytes = float(bytes / 1024 / 1024);
    const QString text = QString::asprintf("%1.2f", double(megabytes));
    qsizetype length = megabytes > 9.0f ? 4 : 3;
    // Cutting into the whole megabytes would make 12345.6 read 1234: keep them all.
    const qsizetype point = text.indexOf(u'.');
    if (point > length)
        length = point;
    return text.left(length);
}

QString PWProgressCell::progressText(double value, double maximum)
{
    // "0.5 of -0. MB" would only say that the length is unknown in a way nobody reads.
    if (!(maximum > 0))
        return QCoreApplication::translate("tunelo::PWProgressCell", "%1 MB").arg(megabytesText(value));
    return QCoreApplication::translate("tunelo::PWProgressCell", "%1 of %2 MB")
        .arg(megabytesText(value), megabytesText(maximum));
}

bool PWProgressCell::isIndeterminate(const QObject *indicator)
{
    return indicator && (indicator->property("indeterminate").toBool() || !(propertyOf(indicator, "maximum") > 0));
}

void PWProgressCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    const QObject *indicator = indicatorOf(index.data(ProgressRole));
    if (!indicator)
        return;
    const double value = propertyOf(indicator, "value");
    const bool indeterminate = isIndeterminate(indicator);
    const double maximum = indeterminate ? 0.0 : propertyOf(indicator, "maximum");
    // Nothing received yet (or a value that makes no sense): no text and no bar.
    if (!(value > 0))
        return;

    const QRect frame = option.rect;
    painter->save();
    QFont font = QApplication::font();
    font.setPixelSize(10);
    painter->setFont(font);
    painter->setPen(option.state.testFlag(QStyle::State_Selected) ? Qt::white : Qt::black);
    painter->drawText(QRect(frame.x(), frame.y() + 1, frame.width(), frame.height()),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, progressText(value, maximum));

    if (frame.width() > kTextWidth) {
        // The bar counts in thousandths: byte counts past 2 GB do not fit the bar's integers,
        // and a value past the announced length fills the bar rather than overflowing it.
        QStyleOptionProgressBar bar;
        if (option.widget)
            bar.initFrom(option.widget);
        // One point down from the cell's top, as the text; kept inside the cell so that the
        // style's bar, which fills its whole rectangle, does not run into the next row.
        bar.rect = QRect(frame.x() + kTextWidth, frame.y() + 1, frame.width() - kTextWidth, frame.height())
                       .intersected(frame);
        bar.minimum = 0;
        // A range of 0 to 0 is the style's bar of unknown length.
        bar.maximum = indeterminate ? 0 : 1000;
        bar.progress = indeterminate ? 0 : int(std::clamp(value / maximum, 0.0, 1.0) * 1000);
        bar.textVisible = false;
        bar.state |= QStyle::State_Horizontal;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
    }
    painter->restore();
}

} // namespace tunelo
