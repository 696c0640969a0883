#pragma once

#include <QStyledItemDelegate>

namespace tunelo {

// The "Progress" column's cell: while a song downloads, "1.5 of 5.0 MB" and a bar after the
// first 73 points. The model answers the row's progress under ProgressRole: the indicator
// object itself, or a map whose "Progress" entry holds it. The indicator is read through its
// "value" and "maximum" properties (bytes), the ones a QProgressBar has. When the server
// announced no length (a maximum of 0 or less, or an "indeterminate" property that is true) the
// text gives only what has arrived ("1.5 MB") and the bar shows as not determined.
class PWProgressCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int ProgressRole = Qt::UserRole + 2;
    static constexpr int kTextWidth = 73;

    explicit PWProgressCell(QObject *parent = nullptr);

    // The indicator held by a model value, or null.
    static QObject *indicatorOf(const QVariant &value);
    // Megabytes as the cell writes them: two decimals cut to three characters, or four above
    // 9.0, but never into the whole megabytes.
    static QString megabytesText(double bytes);
    static QString progressText(double value, double maximum);
    static bool isIndeterminate(const QObject *indicator);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace tunelo
