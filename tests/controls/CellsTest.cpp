/*
 * Checks four painted controls by the rectangles they compute and by the pixels they leave in a
 * grabbed image. The item view tests fill a model, attach it to a view, show the view and then
 * grab its viewport, so that visualRect() and the pixels describe the same layout. Pixels are
 * compared with the palette, a known fill, another point of the grab or the selection images, so
 * no stored screenshots are needed. Text formatting, indicator lookup and frame geometry are
 * called directly with small sets of values.
 */
#include "PWImageAndTextCell.h"
#include "PWOutlineView.h"
#include "PWProgressCell.h"
#include "PseudoButtonCell.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tunelo;

namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;

// RGB32 makes every pixel read back with an alpha of 255, so pixels from different grabs and
// source images can be compared as plain QRgb values.
QImage grabbed(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Whether any pixel of `rect` differs from `background`.
bool anyPixelDiffers(const QImage &image, const QRect &rect, QRgb background)
{
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=. An
    // empty rectangle is never entered and yields false.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixel(x, y) != background)
                return true;
    return false;
}

} // namespace

TEST(PWProgressCellTest, MegabytesAreCutToThreeOrFourCharacters)
{
    // The expected texts match two decimals followed by a cut: 3.456 becomes 3.46 and then 3.4,
    // while 9.999 becomes 10.00 and then 10.0. 9.0 keeps three characters and 9.5 keeps four, so
    // the longer form begins somewhere between them, not at two digits. The cut can leave a bare
    // point, as in "123.".
    struct Case {
        double megabytes;
        const char *text;
    } cases[] = {{3.456, "3.4"}, {0.5, "0.5"}, {9.0, "9.0"}, {9.5, "9.50"}, {12.3456, "12.3"},
                 {123.4, "123."}, {0.0, "0.0"}, {9.999, "10.0"},
                 // Whole megabytes are never cut off.
                 {1234.5, "1234"}, {12345.6, "12345"}, {123456.0, "123456"}};
    for (const Case &c : cases)
        EXPECT_EQ(PWProgressCell::megabytesText(c.megabytes * kMegabyte), QLatin1String(c.text)) << c.megabytes;
    // 1572864 is 1.5 * 1048576 and 5242880 is 5 * 1048576, so both sides come out as exact values.
    EXPECT_EQ(PWProgressCell::progressText(1572864, 5242880), QStringLiteral("1.5 of 5.0 MB"));
    // A server that announced no length leaves a negative or zero maximum: only what arrived.
    EXPECT_EQ(PWProgressCell::progressText(1572864, -1), QStringLiteral("1.5 MB"));
    EXPECT_EQ(PWProgressCell::progressText(1572864, 0), QStringLiteral("1.5 MB"));
}

TEST(PWProgressCellTest, IndicatorIsFoundInTheProgressDictionaryOrByItself)
{
    QObject indicator;
    EXPECT_EQ(PWProgressCell::indicatorOf(QVariant::fromValue<QObject *>(&indicator)), &indicator);
    const QVariantMap dictionary{{QStringLiteral("Progress"), QVariant::fromValue<QObject *>(&indicator)}};
    EXPECT_EQ(PWProgressCell::indicatorOf(dictionary), &indicator);
    // Whatever holds no object must give null: an empty variant, a plain string even if it spells
    // the key, and a dictionary without that key.
    EXPECT_EQ(PWProgressCell::indicatorOf(QVariant()), nullptr);
    EXPECT_EQ(PWProgressCell::indicatorOf(QStringLiteral("Progress")), nullptr);
    EXPECT_EQ(PWProgressCell::indicatorOf(QVariantMap{{QStringLiteral("Other"), 3}}), nullptr);
}

TEST(PWProgressCellTest, DrawsTextAndBarOnlyOnceBytesArrive)
{
    // NaN makes every ordered comparison false, so a check written as "value <= 0 means nothing to
    // draw" would let it through. The row below pins that case.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        QVariant value, maximum;
        bool drawn;
    } cases[] = {
        {"nothing yet", 0.0, 5242880.0, false},
        {"under way", 1572864.0, 5242880.0, true},
        {"past the announced length", 9e6, 5242880.0, true},
        {"no length", 1572864.0, 0.0, true},
        {"negative", -10.0, 5242880.0, false},
        {"not a number", nan, 5242880.0, false},
        {"no value at all", QVariant(), 5242880.0, false},
        {"beyond 2 GB", 3.5e9, 4.2e9, true},
    };
    const int rows = int(std::size(cases)) + 1;
    QStandardItemModel model(rows, 1);
    // The variants in the model hold bare pointers, so the indicators are owned here. The vector
    // is declared before the table and is therefore destroyed after it, which keeps the view from
    // ever painting a freed indicator.
    std::vector<std::unique_ptr<QObject>> indicators;
    for (int row = 0; row < int(std::size(cases)); ++row) {
        auto indicator = std::make_unique<QObject>();
        // In the "no value at all" case the property is not created, so reading it gives an
        // invalid QVariant instead of a number.
        if (cases[row].value.isValid())
            indicator->setProperty("value", cases[row].value);
        indicator->setProperty("maximum", cases[row].maximum);
        model.setData(model.index(row, 0), QVariant::fromValue<QObject *>(indicator.get()), PWProgressCell::ProgressRole);
        indicators.push_back(std::move(indicator));
    }
    // The last row has no indicator at all.
    QTableView table;
    table.setModel(&model);
    // setItemDelegate() does not take ownership; the table deletes the delegate because it is the
    // parent.
    table.setItemDelegate(new PWProgressCell(&table));
    table.setColumnWidth(0, 200);
    // Grid lines would be pixels that differ from the background without the delegate having drawn
    // anything.
    table.setShowGrid(false);
    table.verticalHeader()->hide();
    table.verticalHeader()->setDefaultSectionSize(20);
    table.resize(260, 20 * rows + 60);
    table.show();
    const QImage image = grabbed(table.viewport());
    const QRgb background = table.palette().base().color().rgb();
    for (int row = 0; row < rows; ++row) {
        const QRect cell = table.visualRect(model.index(row, 0));
        // QImage::pixel() is only valid inside the image, so a row laid out beyond the grab has to
        // end the test here.
        ASSERT_TRUE(image.rect().contains(cell));
        const QRect text(cell.x(), cell.y(), PWProgressCell::kTextWidth, cell.height());
        // The bar area starts where the text area ends, so the two do not overlap and each is
        // judged by itself: a row that draws its text but not its bar fails only the second check.
        const QRect bar = cell.adjusted(PWProgressCell::kTextWidth, 1, 0, 0);
        const bool drawn = row < int(std::size(cases)) && cases[row].drawn;
        const char *name = row < int(std::size(cases)) ? cases[row].name : "no indicator";
        EXPECT_EQ(anyPixelDiffers(image, text, background), drawn) << name;
        EXPECT_EQ(anyPixelDiffers(image, bar, background), drawn) << name;
    }
}

TEST(PWProgressCellTest, BarFillsToTheShareReceivedAndNoFurther)
{
    QStandardItemModel model(3, 1);
    QProgressBar quarter, full, past;
    quarter.setRange(0, 4000);
    quarter.setValue(1000);
    full.setRange(0, 4000);
    full.setValue(4000);
    // QProgressBar::setValue() ignores a value outside the range, so 8000 of 4000 needs a plain
    // object carrying the same two property names.
    QObject beyond;
    beyond.setProperty("value", 8000.0);
    beyond.setProperty("maximum", 4000.0);
    model.setData(model.index(0, 0), QVariant::fromValue<QObject *>(&quarter), PWProgressCell::ProgressRole);
    model.setData(model.index(1, 0), QVariant::fromValue<QObject *>(&full), PWProgressCell::ProgressRole);
    model.setData(model.index(2, 0), QVariant::fromValue<QObject *>(&beyond), PWProgressCell::ProgressRole);
    QTableView table;
    table.setModel(&model);
    table.setItemDelegate(new PWProgressCell(&table));
    table.setColumnWidth(0, 273);
    table.verticalHeader()->setDefaultSectionSize(20);
    table.resize(330, 120);
    table.show();
    const QImage image = grabbed(table.viewport());
    // Compare a point near the bar's start with one near its end, in the bar's middle row.
    auto filledAtEnd = [&](int row) {
        const QRect cell = table.visualRect(model.index(row, 0));
        const int y = cell.y() + 1 + cell.height() / 2;
        // Both points lie 10 pixels inside the bar's ends. At 1000 of 4000 the fill stops long
        // before the right one, so the colours differ; in a full bar they are equal.
        return image.pixel(cell.x() + PWProgressCell::kTextWidth + 10, y) == image.pixel(cell.right() - 10, y);
    };
    EXPECT_FALSE(filledAtEnd(0));
    EXPECT_TRUE(filledAtEnd(1));
    EXPECT_TRUE(filledAtEnd(2)) << "a value past the maximum fills the bar and stops there";
}

TEST(PWImageAndTextCellTest, ImageSliceSitsBeforeTheText)
{
    PWImageAndTextCell cell;
    // Without an image the image frame is empty and the text only keeps the left margin of 3: x is
    // 10 + 3 = 13 and the width is 100 - 3 = 97.
    EXPECT_TRUE(cell.imageFrameForCellFrame(QRect(10, 20, 100, 17)).isEmpty());
    EXPECT_EQ(cell.textFrameForCellFrame(QRect(10, 20, 100, 17)), QRect(13, 20, 97, 17));

    // The vertical offset is half the spare height, rounded up. (17 - 16) / 2 = 0.5 counts as 1,
    // so y is 21; (17 - 10) / 2 = 3.5 counts as 4, so y is 24; (16 - 20) / 2 = -2 moves the image
    // from 10 up to 8.
    struct Case {
        QSize image;
        QRect frame, expected;
    } cases[] = {{{16, 16}, {10, 20, 100, 17}, {13, 21, 16, 16}},
                 {{16, 10}, {10, 20, 100, 17}, {13, 24, 16, 10}},
                 {{16, 16}, {0, 0, 100, 16}, {3, 0, 16, 16}},
                 // Taller than the row: it rises above the frame's top, centred.
                 {{16, 20}, {0, 10, 100, 16}, {3, 8, 16, 20}}};
    for (const Case &c : cases) {
        QImage image(c.image, QImage::Format_ARGB32);
        image.fill(Qt::red);
        cell.setImage(image);
        EXPECT_EQ(cell.imageFrameForCellFrame(c.frame), c.expected);
        // The text begins right where the image ends: in the first case the image covers 13 to 28
        // and the text starts at 10 + 16 + 3 = 29.
        EXPECT_EQ(cell.textFrameForCellFrame(c.frame).left(), c.frame.left() + c.image.width() + 3);
    }
}

TEST(PWImageAndTextCellTest, SizeDrawingAndEditingLeaveRoomForTheImage)
{
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), QStringLiteral("Entry"));
    QTableView table;
    table.setModel(&model);
    auto *cell = new PWImageAndTextCell(&table);
    table.setItemDelegate(cell);
    table.setColumnWidth(0, 200);
    table.resize(260, 100);
    table.show();
    QStyleOptionViewItem option;
    option.initFrom(&table);
    // Measured before an image is set and again afterwards with the same option and index, so the
    // image alone can account for the extra 16.
    const int plainWidth = cell->sizeHint(option, model.index(0, 0)).width();
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    cell->setImage(image);
    EXPECT_EQ(cell->sizeHint(option, model.index(0, 0)).width(), plainWidth + 16);

    const QRect frame = table.visualRect(model.index(0, 0));
    const QImage drawn = grabbed(table.viewport());
    const QRect imageFrame = cell->imageFrameForCellFrame(frame);
    EXPECT_EQ(QColor(drawn.pixel(imageFrame.center())), QColor(Qt::red));
    // Six pixels past the image's last column lies the text part of the cell. Red there would mean
    // that the image was stretched or filled the whole cell.
    EXPECT_NE(QColor(drawn.pixel(imageFrame.right() + 6, imageFrame.center().y())), QColor(Qt::red));

    table.edit(model.index(0, 0));
    // The view creates its editor as a child of the viewport, so the search starts there. The
    // editor must begin at least 16 + 3 points into the cell, or it would cover the image during
    // editing.
    auto *editor = table.viewport()->findChild<QLineEdit *>();
    ASSERT_TRUE(editor);
    EXPECT_GE(editor->geometry().left(), frame.left() + 16 + 3);
}

TEST(PWOutlineViewTest, SelectedRowsGetTheLargeOrSmallSelectionImage)
{
    QStandardItemModel model;
    auto *group = new QStandardItem(QStringLiteral("LIBRARY"));
    model.appendRow(group);
    auto *tall = new QStandardItem(QStringLiteral("Now Playing"));
    // The size hints set the row heights, and the height is what separates the two cases: the row
    // of 46 is expected to get the large image and the row of 20 the small one.
    tall->setSizeHint(QSize(100, 46));
    auto *small = new QStandardItem(QStringLiteral("Music"));
    small->setSizeHint(QSize(100, 20));
    auto *other = new QStandardItem(QStringLiteral("Favorites"));
    other->setSizeHint(QSize(100, 20));
    group->appendRow(tall);
    group->appendRow(small);
    group->appendRow(other);
    PWOutlineView outline;
    outline.setModel(&model);
    outline.setHeaderHidden(true);
    // Both rows have to stay selected at the same time, so that a single grab shows both images.
    outline.setSelectionMode(QAbstractItemView::MultiSelection);
    outline.expandAll();
    outline.resize(200, 200);
    outline.show();
    outline.selectionModel()->select(tall->index(), QItemSelectionModel::Select);
    outline.selectionModel()->select(small->index(), QItemSelectionModel::Select);
    const QImage image = grabbed(outline.viewport());
    const QImage large = outline.image().convertToFormat(QImage::Format_RGB32);
    const QImage smallImage = outline.imageSmall().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(large.isNull());
    ASSERT_FALSE(smallImage.isNull());

    // Right of the text, 3 points into each row: the images drawn over the rows' full extent.
    const int x = 150;
    const QRect tallRow = outline.visualRect(tall->index());
    const QRect smallRow = outline.visualRect(small->index());
    ASSERT_EQ(tallRow.height(), 46);
    ASSERT_EQ(smallRow.height(), 20);
    ASSERT_NE(large.pixel(x, 3), smallImage.pixel(x, 1)) << "the images must tell apart";
    // The image is stretched over a row 200 wide, so column 150 of the row corresponds to 150 *
    // width / 200 in the source: 300 in an image 400 wide. The height is not scaled, so y is 3 on
    // both sides.
    EXPECT_EQ(image.pixel(x, tallRow.top() + 3), large.pixel(x * large.width() / 200, 3));
    EXPECT_EQ(image.pixel(x, smallRow.top() + 3), smallImage.pixel(x * smallImage.width() / 200, 3));

    // An unselected row shows the list's background; the right edge is shaded.
    const QRect otherRow = outline.visualRect(other->index());
    EXPECT_EQ(QColor(image.pixel(x, otherRow.center().y())), QColor(220, 228, 236));
    EXPECT_NE(image.pixel(outline.viewport()->width() - 3, otherRow.center().y()),
              image.pixel(x, otherRow.center().y()));
}

TEST(PWOutlineViewTest, GroupsHaveNoTriangleToFoldThemWith)
{
    QStandardItemModel model;
    auto *group = new QStandardItem(QStringLiteral("LIBRARY"));
    model.appendRow(group);
    group->appendRow(new QStandardItem(QStringLiteral("Music")));
    PWOutlineView outline;
    outline.setModel(&model);
    outline.setHeaderHidden(true);
    outline.expandAll();
    outline.resize(200, 200);
    outline.show();
    EXPECT_TRUE(outline.frameOfOutlineCellAtRow(0).isEmpty());
    const QRect groupRow = outline.visualRect(group->index());
    // Both points lie at the left end of the group's row, where a tree view normally has its
    // branch indicator. The double click is tried too because QTreeView by default also folds an
    // item on a double click anywhere in its row.
    for (QPoint at : {QPoint(2, groupRow.center().y()), QPoint(10, groupRow.center().y())}) {
        QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(outline.viewport(), Qt::LeftButton, {}, at);
    }
    EXPECT_TRUE(outline.isExpanded(group->index()));
}

TEST(PseudoButtonCellTest, ClicksAndPressedLook)
{
    PseudoButtonCell button;
    QImage image(120, 30, QImage::Format_ARGB32);
    image.fill(QColor(40, 80, 160));
    button.setImage(image);
    button.setText(QStringLiteral("Share"));
    button.resize(120, 30);
    button.show();
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(60, 15));
    EXPECT_EQ(clicked.count(), 1);
    // A press that leaves the button before it ends is no click.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(60, 15));
    QTest::mouseMove(&button, QPoint(200, 15));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(200, 15));
    // The spy counts from the first click onwards, so a total of 1 means that the abandoned press
    // added nothing.
    EXPECT_EQ(clicked.count(), 1);

    const QImage plain = grabbed(&button);
    // The corner is away from the title in the middle, so it shows the image's own colour.
    EXPECT_EQ(QColor(plain.pixel(3, 3)), QColor(40, 80, 160));
    // One near-white pixel in the middle is enough, as glyph shapes and smoothing depend on the
    // font. The fill cannot pass for the title: qGray(40, 80, 160) is (440 + 1280 + 800) / 32,
    // about 78, far below 230.
    bool whiteTitle = false;
    for (int x = 40; x < 80 && !whiteTitle; ++x)
        for (int y = 8; y < 22 && !whiteTitle; ++y)
            whiteTitle = qGray(plain.pixel(x, y)) > 230;
    EXPECT_TRUE(whiteTitle);

    // setDown() changes the look without emitting clicked(), so the pressed state can be grabbed
    // without simulating a mouse press.
    button.setDown(true);
    const QImage pressed = grabbed(&button);
    EXPECT_NE(QColor(pressed.pixel(3, 3)), QColor(40, 80, 160)) << "the image dims while pressed";
    button.setDown(false);
}
