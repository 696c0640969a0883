#include "ImageAndTextCell.h"

#include "SourceListModel.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QTreeView>

#include <cmath>

namespace tunelo {

namespace {

// The platform's small system size and the sizes of the two emphasised looks, in points; a
// point is a device-independent pixel here, as it is on the platform the looks come from.
constexpr int kSmallFontSize = 11;
constexpr int kLargeTitleSize = 14;
constexpr int kGroupTitleSize = 11;
constexpr qreal kIconGap = 3;

const QColor kLargeTitleColor = QColor::fromRgbF(0.29f, 0.35f, 0.43f);
const QColor kGroupTitleColor(114, 130, 147);
const QColor kSeparatorColor(174, 190, 207);
const QColor kShadowColor = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.5f);
// The platform's light grey: two thirds of white.
const QColor kDisabledTitleColor(170, 170, 170);

// Keeps the application font's family and replaces its size and weight. The cell's m_font is fixed
// at construction, while the emphasised looks call this while drawing and so follow a later change
// of the application font.
QFont systemFont(int pixelSize, bool bold = false)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void drawTitle(QPainter *painter, const QRectF &rect, const QString &text, const QFont &font, const QColor &color)
{
    painter->setFont(font);
    painter->setPen(color);
    // Measured in the font that is drawn, otherwise the ellipsis would fall in the wrong place.
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width());
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
}

} // namespace

ImageAndTextCell::ImageAndTextCell(QObject *parent) : QStyledItemDelegate(parent), m_font(systemFont(kSmallFontSize)) {}

ImageAndTextCell::~ImageAndTextCell() = default;

void ImageAndTextCell::setImage(const QPixmap &image)
{
    // The key identifies the pixmap's data, not its look: an equal picture loaded separately has
    // another key and is stored.
    if (image.cacheKey() != m_image.cacheKey())
        m_image = image;
}

void ImageAndTextCell::setAlternateImage(const QPixmap &image)
{
    if (image.cacheKey() != m_alternateImage.cacheKey())
        m_alternateImage = image;
}

QSizeF ImageAndTextCell::imageSize() const
{
    // In points, not pixels: a 64-pixel image with a device pixel ratio of 2 counts as 32, which
    // is what the large-look test compares.
    return m_image.isNull() ? QSizeF(0, 0) : m_image.deviceIndependentSize();
}

unsigned ImageAndTextCell::hitTestForEvent(const QPoint &, const QRect &, const QTreeView *controlView) const
{
    if (!controlView)
        return HitContentArea;
    // The answer rests on the view's selection; the point and the frame play no part. With nothing
    // selected it is the trackable area.
    const QModelIndexList selected = controlView->selectionModel() ? controlView->selectionModel()->selectedIndexes()
                                                                   : QModelIndexList();
    if (!selected.isEmpty() && selected.first().data(SourceListModel::IsDraggableRole).toBool())
        return HitContentArea;
    return HitTrackableArea;
}

QSizeF ImageAndTextCell::cellSize() const
{
    const QFontMetricsF metrics(m_font);
    QSizeF size(metrics.horizontalAdvance(m_title), metrics.height());
    // The gap is added even without an icon, and the height stays that of the text however tall
    // the icon is.
    size.rwidth() += imageSize().width() + kIconGap;
    return size;
}

QRectF ImageAndTextCell::titleRectForBounds(const QRectF &bounds) const
{
    // With a 16-point-wide icon, bounds of 200 by 20 at the origin give a slice of 19 and a title
    // rectangle at (21, 2), 181 wide and 16 high.
    const qreal slice = m_image.isNull() ? 0 : imageSize().width() + kIconGap;
    QRectF rest(bounds.x() + slice, bounds.y(), bounds.width() - slice, bounds.height());
    return QRectF(rest.x() + 2, rest.y() + 2, rest.width(), rest.height() - 4);
}

void ImageAndTextCell::drawWithFrame(QPainter *painter, const QRectF &frame, bool highlighted) const
{
    painter->save();
    const qreal x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
    if (!m_image.isNull()) {
        const QSizeF size = imageSize();
        // Strictly taller: an icon of exactly 20 points gets the plain look.
        const bool large = size.height() > largeImageHeight;
        // The alternate image replaces only a large icon in a highlighted row, and is scaled to
        // the main image's size.
        const QPixmap &shown = large && highlighted && !m_alternateImage.isNull() ? m_alternateImage : m_image;
        const QRectF rest(x + size.width() + kIconGap, y, w - size.width() - kIconGap, h);
        // The platform places the image by its lower-left corner; in a top-down view that
        // corner sits at this height, so the image's top is one image height above it.
        const qreal bottom = y - 1 + std::ceil((h + size.height()) / 2);
        // Only the icon fades. Opacity returns to 1 before the text, where a disabled large title
        // turns grey instead and a plain one stays black.
        painter->setOpacity(m_enabled ? 1.0 : 0.5);
        painter->drawPixmap(QRectF(QPointF(x + kIconGap, bottom - size.height()), size), shown, QRectF(shown.rect()));
        painter->setOpacity(1.0);
        if (large) {
            const QString title = m_title.toUpper();
            const QFont font = systemFont(kLargeTitleSize);
            // The shadow goes first, half a point left of and below the title, so that the title
            // covers all but its edge.
            drawTitle(painter, QRectF(rest.x() + 16.5, rest.y() + 20, rest.width(), h - 22), title, font, kShadowColor);
            drawTitle(painter, QRectF(rest.x() + 17, rest.y() + 19.5, rest.width(), h - 22), title, font,
                      m_enabled ? kLargeTitleColor : kDisabledTitleColor);
        } else {
            drawTitle(painter, QRectF(rest.x() + 7, rest.y() + 2, rest.width(), h - 4), m_title, m_font, Qt::black);
        }
    } else if (isGroupCell()) {
        const qreal titleHeight = QFontMetricsF(m_font).height();
        // Rounded down to whole points: a 21-point row with 14-point text gives 3, not 3.5.
        const qreal d = std::floor((h - titleHeight) / 2);
        const QString title = m_title.toUpper();
        const QFont font = systemFont(kGroupTitleSize, true);
        drawTitle(painter, QRectF(x + 6.5, y + d, w, h - 2 * d), title, font, kShadowColor);
        drawTitle(painter, QRectF(x + 7, y + d - 0.5, w, h - 2 * d), title, font, kGroupTitleColor);
    }
    painter->restore();
}

std::unique_ptr<ImageAndTextCell> ImageAndTextCell::copy() const
{
    auto cell = std::make_unique<ImageAndTextCell>(parent());
    cell->m_image = m_image;
    cell->m_alternateImage = m_alternateImage;
    cell->m_enabled = m_enabled;
    cell->m_title = m_title;
    cell->m_font = m_font;
    return cell;
}

// The base class is not called, so no selection background is painted here; the selected state
// only reaches the choice of icon.
void ImageAndTextCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    m_title = index.data(Qt::DisplayRole).toString();
    drawWithFrame(painter, QRectF(option.rect), option.state.testFlag(QStyle::State_Selected));
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    m_title = index.data(Qt::DisplayRole).toString();
    return cellSize().toSize();
}

QWidget *ImageAndTextCell::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *editor = new QLineEdit(parent);
    editor->setFont(m_font);
    editor->setFrame(false);
    // The source list's palette makes its selection see-through with white text over the drawn
    // selection images; an editor that inherited it would hide the selected name. It shows the
    // title as a small entry draws it, black, and its selection in the list's blue-grey.
    QPalette colours = editor->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Base, Qt::white);
        colours.setColor(group, QPalette::Text, Qt::black);
        colours.setColor(group, QPalette::Highlight, kSeparatorColor);
        colours.setColor(group, QPalette::HighlightedText, Qt::black);
    }
    editor->setPalette(colours);
    return editor;
}

void ImageAndTextCell::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Editing happens where the title is drawn, beside the icon, not over it.
    editor->setGeometry(titleRectForBounds(QRectF(option.rect)).toAlignedRect());
}

} // namespace tunelo
