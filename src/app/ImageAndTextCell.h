#pragma once

#include <QFont>
#include <QPixmap>
#include <QRectF>
#include <QStyledItemDelegate>

#include <memory>

class QTreeView;

namespace tunelo {

// The data cell of the source list's "NameColumn": an icon and a title in one of three looks.
// An icon taller than 20 points makes a large entry (upper-case 14-point title with a light
// shadow), a smaller one a plain entry; no icon and a title make a group header; no icon and no
// title (the separator) draw nothing. One cell serves every row: the source list gives it the
// row's icon and enabled state just before it draws the row, as a shared cell is used.
class ImageAndTextCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The areas of the platform's hit test, as bits.
    enum HitResult : unsigned {
        HitNone = 0,
        HitContentArea = 1,
        HitEditableTextArea = 2,
        HitTrackableArea = 4,
    };

    explicit ImageAndTextCell(QObject *parent = nullptr);
    ~ImageAndTextCell() override;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    QPixmap image() const { return m_image; }
    void setImage(const QPixmap &image);
    QPixmap alternateImage() const { return m_alternateImage; }
    void setAlternateImage(const QPixmap &image);
    // The title the cell draws; set from the row before each drawing.
    QString stringValue() const { return m_title; }
    void setStringValue(const QString &title) { m_title = title; }
    QFont font() const { return m_font; }

    // A row whose node can be dragged answers the content area (a click there may start a drag);
    // any other row the trackable area, where a click only selects.
    unsigned hitTestForEvent(const QPoint &point, const QRect &cellFrame, const QTreeView *controlView) const;
    // The size of the title in the cell's font, widened by the icon and 3 points.
    QSizeF cellSize() const;
    void drawWithFrame(QPainter *painter, const QRectF &frame, bool highlighted) const;
    QRectF titleRectForBounds(const QRectF &bounds) const;
    bool isGroupCell() const { return m_image.isNull() && !m_title.isEmpty(); }
    // A cell that shows the same icons.
    std::unique_ptr<ImageAndTextCell> copy() const;

    // The Qt side: a view calls these for each row.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The points at which an image of this height is the large look.
    static constexpr int largeImageHeight = 20;

private:
    QSizeF imageSize() const;

    QPixmap m_image;
    QPixmap m_alternateImage;
    bool m_enabled = true;
    // One cell draws every row: a view's paint and size calls hand it the row's title.
    mutable QString m_title;
    QFont m_font;
};

} // namespace tunelo
