/*
 * Builds small tables and checks what they paint, where header clicks and drags go, and where the
 * corner view stands. A fixture joins a model, the table and a header whose activity flag the test
 * sets; titles and identifiers enter the model before the header adopts the table, so that its
 * cells can be made from them. Pictures are grabbed and sampled at fixed points, so the expected
 * numbers follow from rows of 19 points, the given column widths and a header of 22 points, with
 * one image pixel to a point. Where the vertical bar comes or goes, events are processed before
 * anything is measured.
 */
#include "JXCornerView.h"
#include "JXScrollView.h"
#include "JXTableHeaderView.h"
#include "PWTableView.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace tunelo;

namespace {

// The band colour and the line colour are compared exactly, so a new shade in the view has to be
// entered here as well.
const QColor kBlueGrey(242, 246, 250);
const QColor kLightGray(170, 170, 170);

// A header whose application activity the test decides.
class HeaderUnderTest : public JXTableHeaderView {
public:
    // Set it before grabbing the header: the value shows in the next picture, not in one already
    // taken.
    bool active = true;
    bool isApplicationActive() const override { return active; }
};

// A list-look table with the given columns (identifier, title, width) and rows.
struct TableFixture {
    // Declared before the table and so destroyed after it; a view does not own its model.
    QStandardItemModel model;
    PWTableView table;
    // Once adopted it is the table's horizontal header, and QTableView takes ownership of the
    // header it is given, so the fixture does not delete it.
    HeaderUnderTest *header = new HeaderUnderTest();

    TableFixture(const QList<std::tuple<QString, QString, int>> &columns, int rows, QSize size = {400, 300})
        : model(rows, int(columns.size()))
    {
        for (int column = 0; column < columns.size(); ++column) {
            model.setHeaderData(column, Qt::Horizontal, std::get<1>(columns[column]));
            model.setHeaderData(column, Qt::Horizontal, std::get<0>(columns[column]), JXTableHeaderView::IdentifierRole);
        }
        table.setModel(&model);
        JXScrollView::installCustomScrollers(&table);
        header->adoptTable(&table);
        // Without the row header the first column starts at x 0 of the viewport, and column edges
        // are plain sums of the widths.
        table.verticalHeader()->hide();
        // Row r covers y from 19 * r to 19 * r + 18; the sampled heights below count on it.
        table.verticalHeader()->setDefaultSectionSize(19);
        for (int column = 0; column < columns.size(); ++column)
            table.setColumnWidth(column, std::get<2>(columns[column]));
        table.resize(size);
        table.show();
    }

    // RGB32 has no alpha, so a pixel compares equal to an opaque QColor.
    QImage viewport() { return table.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QImage headerImage() { return header->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The header section at x gets a click there (press and release).
    void clickHeader(int x)
    {
        // Height 11 is the middle of the header's 22 points.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, 11));
    }
};

// A move with the left button held: a move event names no button of its own, so the button goes in
// the argument for held buttons. sendEvent() delivers at once, and the effect can be checked on
// the next line.
void sendMove(QWidget *widget, QPoint position)
{
    QMouseEvent move(QEvent::MouseMove, position, widget->mapToGlobal(position), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &move);
}

// The rightmost and leftmost columns in [from, to) with a dark (text) pixel in rows 1..16.
std::optional<std::pair<int, int>> darkColumns(const QImage &image, int from, int to)
{
    // The pair holds the leftmost column first and stays unset when no pixel is dark. As x rises,
    // the first hit sets both ends and later hits move only the right one.
    std::optional<std::pair<int, int>> found;
    for (int x = from; x < to; ++x) {
        for (int y = 1; y < 17; ++y) {
            // The limit of 100 lies well under the grey of the column lines (170), so a divider of
            // that colour is not taken for text.
            if (qGray(image.pixel(x, y)) < 100) {
                if (!found)
                    found = std::pair{x, x};
                found->second = x;
                break;
            }
        }
    }
    return found;
}

} // namespace

TEST(PWTableViewTest, ListLookBandsRowsFromTheTopAndBeyondTheLastRow)
{
    TableFixture fixture({{QStringLiteral("Name"), QStringLiteral("Name"), 150}, {QStringLiteral("Artist"), QStringLiteral("Artist"), 150}},
                         25, {400, 600});
    fixture.table.setTag(2);
    const QImage image = fixture.viewport();
    const int x = 300; // right of every column: nothing but the bands
    // Samples the middle of a row, away from its edges. Rows 25 and 26 do not exist in the model
    // of 25 rows; their heights 484 and 503 still lie inside the 600-point table, where the bands
    // must go on alternating.
    auto rowColour = [&](int row) { return QColor(image.pixel(x, row * 19 + 9)); };
    EXPECT_EQ(rowColour(0), kBlueGrey);
    EXPECT_EQ(rowColour(1), QColor(Qt::white));
    EXPECT_EQ(rowColour(24), kBlueGrey);
    EXPECT_EQ(rowColour(25), QColor(Qt::white));
    EXPECT_EQ(rowColour(26), kBlueGrey);
    // Bands meet without a line between rows; the column lines are the only grid.
    EXPECT_EQ(QColor(image.pixel(100, 19)), QColor(Qt::white));
    // A column line takes the last point of its column: 149 for the first, 299 for the second. The
    // second is read at y 28, in a white row, and the first in a banded one, so the line must
    // cover both colours.
    EXPECT_EQ(QColor(image.pixel(149, 9)), kLightGray);
    EXPECT_EQ(QColor(image.pixel(299, 28)), kLightGray);
    // The very next point shows the band again, so the line is one point wide.
    EXPECT_EQ(QColor(image.pixel(150, 9)), kBlueGrey);

    // Any other tag keeps the plain rows.
    fixture.table.setTag(0);
    // Grabbed anew, because the earlier picture was taken with tag 2.
    EXPECT_EQ(QColor(fixture.viewport().pixel(x, 9)), QColor(Qt::white));
}

TEST(PWTableViewTest, BandsStayOnTheirRowsWhenScrolledByPartOfARow)
{
    TableFixture fixture({{QStringLiteral("Name"), QStringLiteral("Name"), 150}}, 25, {400, 200});
    fixture.table.setTag(2);
    // In the per-item mode a value of 7 would mean seven rows instead of seven points.
    fixture.table.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // 25 rows take 475 points in a table 200 high, so the bar's range has room for 7 and does not
    // clamp it.
    fixture.table.verticalScrollBar()->setValue(7);
    const QImage image = fixture.viewport();
    const int x = 300;
    EXPECT_EQ(QColor(image.pixel(x, 2)), kBlueGrey);         // row 0, its last 12 points
    EXPECT_EQ(QColor(image.pixel(x, 11)), kBlueGrey);
    EXPECT_EQ(QColor(image.pixel(x, 12)), QColor(Qt::white)); // row 1 starts at 19 - 7
    EXPECT_EQ(QColor(image.pixel(x, 30)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(x, 31)), kBlueGrey);         // row 2
}

TEST(PWTableViewTest, SelectionIsDrawnOverTheBands)
{
    TableFixture fixture({{QStringLiteral("Name"), QStringLiteral("Name"), 150}}, 5, {400, 200});
    fixture.table.setTag(2);
    fixture.table.selectRow(1);
    const QImage image = fixture.viewport();
    // Row 1 is white when not selected, so another colour here can only come from the selection;
    // row 0 must keep its band.
    EXPECT_NE(QColor(image.pixel(100, 19 + 9)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(100, 9)), kBlueGrey);
}

TEST(PWTableViewTest, OtherTablesGetAnEdgeLineWhileTheVerticalBarIsHidden)
{
    TableFixture fixture({{QStringLiteral("Name"), QStringLiteral("Name"), 150}}, 3, {400, 200});
    // Three rows end at y 57 and the column at x 150, so the point read at y 100 lies in the empty
    // area: the line has to run past the rows.
    const int edge = fixture.table.viewport()->width() - 1;
    ASSERT_FALSE(fixture.table.verticalScrollBar()->isVisibleTo(&fixture.table));
    EXPECT_EQ(QColor(fixture.viewport().pixel(edge, 100)), kLightGray);

    fixture.model.setRowCount(60);
    // Sixty rows need 1140 points. The view lays itself out again while events are processed, and
    // only then is the bar there.
    QApplication::processEvents();
    ASSERT_TRUE(fixture.table.verticalScrollBar()->isVisibleTo(&fixture.table));
    // The bar takes its width from the viewport, so the edge is measured again.
    const int shownEdge = fixture.table.viewport()->width() - 1;
    EXPECT_NE(QColor(fixture.viewport().pixel(shownEdge, 100)), kLightGray);
}

TEST(PWTableViewTest, SortDescriptorsMarkThePrimaryColumnAndAreAnnounced)
{
    TableFixture fixture({{QStringLiteral("Name"), QStringLiteral("Name"), 100},
                          {QStringLiteral("Artist"), QStringLiteral("Artist"), 100},
                          {QStringLiteral("Album"), QStringLiteral("Album"), 100}},
                         2);
    QSignalSpy announced(&fixture.table, &PWTableView::sortDescriptorsChanged);
    const QList<PWTableView::SortDescriptor> byArtist = {{QStringLiteral("Artist"), false}, {QStringLiteral("Name"), true}};
    fixture.table.setSortDescriptors(byArtist);
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(fixture.table.sortDescriptors(), byArtist);
    for (const char *identifier : {"Name", "Artist", "Album"}) {
        const JXTableHeaderCell *cell = fixture.header->headerCellForIdentifier(QLatin1String(identifier));
        ASSERT_TRUE(cell);
        // Only the first key marks its column; "Name", the second key, stays unmarked.
        EXPECT_EQ(cell->isSelected(), QLatin1String(identifier) == QLatin1String("Artist")) << identifier;
        // All three cells report descending, the direction of the first key, even "Name", whose
        // own descriptor ascends.
        EXPECT_FALSE(cell->sortAscending()) << identifier;
    }

    // An empty order leaves no primary column; an unknown first key marks none either.
    fixture.table.setSortDescriptors({});
    fixture.table.setSortDescriptors({{QStringLiteral("Genre"), true}});
    for (const char *identifier : {"Name", "Artist", "Album"})
        EXPECT_FALSE(fixture.header->headerCellForIdentifier(QLatin1String(identifier))->isSelected()) << identifier;
    // Each of the three calls is announced, also the one with an empty order and the one with an
    // unknown key.
    EXPECT_EQ(announced.count(), 3);
}

TEST(JXTableHeaderViewTest, ClicksOnTheNarrowColumnsGoToTheirSortableNeighbours)
{
    TableFixture fixture({{QStringLiteral("Index"), QStringLiteral("#"), 30},
                          {QStringLiteral("Favorite"), QString(), 20},
                          {QStringLiteral("Hotness"), QString(), 20},
                          {QStringLiteral("Name"), QStringLiteral("Name"), 200}},
                         3);
    QSignalSpy clicked(fixture.header, &QHeaderView::sectionClicked);
    // "Index" covers x 0 to 29, "Favorite" 30 to 49, "Hotness" 50 to 69, and "Name" starts at 70.
    // The cases from 31 to 50 count 30 points further left and those from 51 to 69 count 30
    // further right: 50 becomes 20, in "Index", while 51 becomes 81, in "Name".
    struct Case {
        int x, sortedAt;
    } cases[] = {{45, 15}, {55, 85}, {75, 75}, {31, 1}, {50, 20}, {51, 81}, {69, 99}, {10, 10}, {150, 150}};
    for (const Case &c : cases) {
        clicked.clear();
        fixture.clickHeader(c.x);
        ASSERT_EQ(clicked.count(), 1) << "click at " << c.x;
        // The signal carries a logical index, so the expected position is turned into one too.
        EXPECT_EQ(clicked.first().first().toInt(), fixture.header->logicalIndexAt(c.sortedAt)) << "click at " << c.x;
    }
    EXPECT_FALSE(fixture.header->isDragging());

    // With "Index" hidden, clicks left of 30 move 30 points to the right.
    fixture.header->hideSection(0);
    fixture.header->hideSection(2);
    // Only "Favorite" is left before "Name". A click at 10 would fall on it, but moved to 40 it
    // reaches "Name"; from 30 on a click counts where it falls.
    ASSERT_EQ(fixture.header->sectionViewportPosition(3), 20);
    struct Case hidden[] = {{10, 40}, {29, 59}, {30, 30}, {45, 45}};
    for (const Case &c : hidden) {
        clicked.clear();
        fixture.clickHeader(c.x);
        ASSERT_EQ(clicked.count(), 1) << "click at " << c.x;
        EXPECT_EQ(clicked.first().first().toInt(), fixture.header->logicalIndexAt(c.sortedAt)) << "click at " << c.x;
    }
}

TEST(JXTableHeaderViewTest, APressThatMovesResizesInsteadOfSorting)
{
    TableFixture fixture({{QStringLiteral("Name"), QStringLiteral("Name"), 100}, {QStringLiteral("Artist"), QStringLiteral("Artist"), 100}}, 3);
    QSignalSpy clicked(fixture.header, &QHeaderView::sectionClicked);
    QWidget *viewport = fixture.header->viewport();

    // A press on the divider between the columns drags it.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(99, 11));
    // Dragging begins with the first move, so a press must change neither the width nor, below,
    // the drag state.
    EXPECT_EQ(fixture.header->sectionSize(0), 100) << "a press alone does nothing";
    sendMove(viewport, QPoint(110, 11));
    EXPECT_TRUE(fixture.header->isDragging());
    sendMove(viewport, QPoint(129, 11));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(129, 11));
    EXPECT_FALSE(fixture.header->isDragging());
    // The pointer went from 99 to 129, so the column grows by 30 points, from 100 to 130.
    EXPECT_EQ(fixture.header->sectionSize(0), 130);
    // The release that ends a drag must not count as a click, or resizing a column would also sort
    // by it.
    EXPECT_EQ(clicked.count(), 0);

    // The next plain click sorts again.
    fixture.clickHeader(50);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(JXTableHeaderViewTest, AdoptingATableMakesCellsAndACornerView)
{
    // Forty rows of 19 points overflow the 300-point table, so the vertical bar shows and the
    // corner has a bar to stand on.
    TableFixture fixture({{QStringLiteral("Total Time"), QString(), 80}, {QStringLiteral("Name"), QStringLiteral("Name"), 100}}, 40);
    EXPECT_EQ(fixture.header->height(), 22);
    EXPECT_EQ(fixture.table.horizontalHeader(), fixture.header);
    ASSERT_TRUE(fixture.header->headerCell(0));
    EXPECT_EQ(fixture.header->headerCell(0)->title(), QStringLiteral(" ")) << "an empty title becomes a blank";
    EXPECT_EQ(fixture.header->headerCell(0)->alignment(), Qt::AlignRight);
    EXPECT_EQ(fixture.header->headerCell(1)->alignment(), Qt::AlignLeft);
    EXPECT_FALSE(fixture.header->headerCell(1)->isSelected());
    EXPECT_TRUE(fixture.header->headerCell(1)->sortAscending());
    // An index past the last column gives null, which callers have to check for.
    EXPECT_EQ(fixture.header->headerCell(2), nullptr);
    ASSERT_TRUE(fixture.header->cornerView());
    EXPECT_EQ(fixture.header->cornerView()->height(), 22);
    // The corner sits level with the header, right of it.
    const QPoint corner = fixture.header->cornerView()->mapTo(&fixture.table, QPoint(0, 0));
    const QPoint header = fixture.header->mapTo(&fixture.table, QPoint(0, 0));
    EXPECT_EQ(corner.y(), header.y());
    EXPECT_GE(corner.x(), header.x() + fixture.header->width());
    EXPECT_EQ(fixture.header->cornerView()->width(), fixture.table.verticalScrollBar()->width());
    EXPECT_GE(fixture.table.verticalScrollBar()->mapTo(&fixture.table, QPoint(0, 0)).y(), corner.y() + 22);

    // A new column in the model gets its cell; the sort mark of a column that stays survives.
    fixture.table.setSortDescriptors({{QStringLiteral("Name"), false}});
    fixture.model.insertColumn(2);
    fixture.model.setHeaderData(2, Qt::Horizontal, QStringLiteral("Track"), JXTableHeaderView::IdentifierRole);
    ASSERT_TRUE(fixture.header->headerCell(2));
    // The identifier was set after the column had been inserted, so the right alignment shows that
    // a cell also follows later changes of the header data.
    EXPECT_EQ(fixture.header->headerCell(2)->alignment(), Qt::AlignRight);
    EXPECT_TRUE(fixture.header->headerCellForIdentifier(QStringLiteral("Name"))->isSelected());
}

TEST(JXTableHeaderViewTest, HeaderCellsDrawBandsIconsAndTitlesInTheirPlaces)
{
    TableFixture fixture({{QStringLiteral("Index"), QStringLiteral("#"), 30},
                          {QStringLiteral("Favorite"), QStringLiteral("FAVOURITE"), 20},
                          {QStringLiteral("Name"), QStringLiteral("Name"), 100},
                          {QStringLiteral("Favorite"), QStringLiteral("FAVOURITE"), 30},
                          {QStringLiteral("Hotness"), QStringLiteral("HOTNESS"), 60},
                          {QStringLiteral("Total Time"), QStringLiteral("Time"), 80}},
                         3, {500, 200});
    // The sections start at x 0, 30, 50, 150, 180 and 240, and the last ends at 320; the positions
    // below are counted from these.
    QImage image = fixture.headerImage();
    const int row = 18; // below the titles, inside the bands

    // The band of "Index" covers the 19 points after it, over the blank "Favorite" column.
    EXPECT_EQ(image.pixel(45, row), image.pixel(5, row));
    // A "Favorite" header is left blank: one colour from top to bottom, unlike a band.
    EXPECT_EQ(image.pixel(165, 2), image.pixel(165, row));
    // The contrast to the check above: inside "Hotness" the top and the bottom of the band differ.
    EXPECT_NE(image.pixel(215, 2), image.pixel(215, row));
    // "Name" starts its title 16 points left of its cell (x 50).
    const auto name = darkColumns(image, 31, 100);
    ASSERT_TRUE(name);
    // The first dark column may lie between 34 and 37, which leaves room for the blank at the left
    // of the letter. A title starting at the cell itself would be at 50 or later.
    EXPECT_GE(name->first, 50 - 16);
    EXPECT_LE(name->first, 50 - 16 + 3);
    // "Hotness" shows its icon (reds of a flame at 5 points into the band) and no title.
    const QColor flame(image.pixel(180 + 5 + 7, 3 + 8));
    EXPECT_GT(flame.red(), flame.blue() + 60);
    // The search runs from 202, past the icon, to 237, short of the section's end. The model does
    // have a title for this column, so an empty result means that it was left out on purpose.
    EXPECT_FALSE(darkColumns(image, 180 + 22, 240 - 2));

    // A right-aligned title ends 3 points before its band's end, or 17 while it sorts (room
    // for the arrow, which sits right of the 13 points searched).
    const int end = 320;
    const auto plain = darkColumns(image, 240 + 2, end);
    ASSERT_TRUE(plain);
    // Three points before 320, with slack for the letter's shape: the last dark column lies
    // between 314 and 318.
    EXPECT_GE(plain->second, end - 6);
    EXPECT_LE(plain->second, end - 2);
    fixture.table.setSortDescriptors({{QStringLiteral("Total Time"), true}});
    image = fixture.headerImage();
    // The search stops before 307, or the dark arrow, sampled at 311, would pass for the end of
    // the title.
    const auto sorted = darkColumns(image, 240 + 2, end - 13);
    ASSERT_TRUE(sorted);
    // Fourteen points further left than before: between 300 and 304.
    EXPECT_GE(sorted->second, end - 20);
    EXPECT_LE(sorted->second, end - 16);
    EXPECT_LT(qGray(image.pixel(end - 9, 10)), 120) << "the sort arrow";
}

TEST(JXTableHeaderViewTest, PrimaryColumnBandFollowsTheApplicationsActivity)
{
    TableFixture fixture({{QStringLiteral("Name"), QStringLiteral("N"), 100}, {QStringLiteral("Artist"), QStringLiteral("A"), 100}}, 2);
    fixture.table.setSortDescriptors({{QStringLiteral("Name"), true}});
    const QPoint inBand(60, 18);
    fixture.header->active = true;
    QImage image = fixture.headerImage();
    const QColor active(image.pixel(inBand));
    EXPECT_GT(active.blue(), active.red() + 4) << "the blue-grey band of the sort column";
    EXPECT_LT(qGray(image.pixel(100 - 9, 10)), 120);
    const QColor other(image.pixel(160, 18));
    // Equal red and blue make a neutral grey, unlike the tinted band of the sort column. The
    // colour is kept as the measure for the inactive look below.
    EXPECT_EQ(other.red(), other.blue());

    // A column right of the sort column starts without a divider; right of another it has one.
    auto dividerAt = [&](const QImage &drawn, int x) { return qGray(drawn.pixel(x, 4)) + 5 < qGray(drawn.pixel(x + 2, 4)); };
    // A divider is there when x is more than 5 grey levels darker than the point two to its right,
    // so a slight shading does not count as one.
    EXPECT_FALSE(dividerAt(image, 100));
    fixture.table.setSortDescriptors({{QStringLiteral("Artist"), true}});
    EXPECT_TRUE(dividerAt(fixture.headerImage(), 100));
    // Back to "Name", so that the sampled point lies in the sort column again for the inactive
    // picture.
    fixture.table.setSortDescriptors({{QStringLiteral("Name"), true}});

    fixture.header->active = false;
    image = fixture.headerImage();
    EXPECT_EQ(QColor(image.pixel(inBand)), other) << "inactive: the plain white-to-grey band";
    EXPECT_LT(qGray(image.pixel(100 - 9, 10)), 120) << "the arrow stays";
    EXPECT_GT(qGray(image.pixel(200 - 9, 10)), 180) << "no arrow on other columns";
}

TEST(JXTableHeaderViewTest, TheCornerViewStaysWhenTheVerticalBarHides)
{
    // Three rows fit: nothing to scroll, no vertical bar.
    TableFixture fixture({{QStringLiteral("Name"), QStringLiteral("Name"), 100}}, 3);
    // Geometry and visibility settle when the window is shown, so measuring waits for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fixture.table));
    QScrollBar *bar = fixture.table.verticalScrollBar();
    JXCornerView *corner = fixture.header->cornerView();
    ASSERT_TRUE(corner);
    // Both rectangles are worked out anew at each call, in the table's coordinates, because the
    // layout changes during the test.
    const auto placed = [&] { return QRect(corner->mapTo(&fixture.table, QPoint(0, 0)), corner->size()); };
    const auto header = [&] { return QRect(fixture.header->mapTo(&fixture.table, QPoint(0, 0)), fixture.header->size()); };
    // The corner is seen, level with the header, at the list's right edge (beside the rows or
    // above the bar); the bar, when there is one, starts below it.
    const auto expectCornerShown = [&] {
        EXPECT_TRUE(corner->isVisibleTo(&fixture.table));
        EXPECT_EQ(placed().top(), header().top());
        EXPECT_EQ(placed().height(), JXTableHeaderView::kHeight);
        const bool withBar = bar->isVisibleTo(&fixture.table);
        // The right edge is the same in both states. Without a bar the rows of the 400-point table
        // reach x 398; with one they end a bar's width earlier, and that width is added back.
        EXPECT_EQ(placed().right(), fixture.table.viewport()->geometry().right() + (withBar ? bar->width() : 0));
        if (withBar) {
            EXPECT_EQ(placed().left(), header().right() + 1) << "beside the header";
            EXPECT_GE(bar->mapTo(&fixture.table, QPoint(0, 0)).y(), placed().bottom() + 1);
        } else {
            EXPECT_EQ(placed().right(), header().right()) << "over the header's end";
        }
    };
    ASSERT_FALSE(bar->isVisibleTo(&fixture.table));
    expectCornerShown();
    EXPECT_EQ(fixture.table.viewport()->width(), fixture.table.width() - 2) << "the rows keep the whole width";

    // Rows enough to scroll: the bar comes, the corner stands on top of it again.
    fixture.model.insertRows(3, 40);
    // Waits in the event loop until the bar is seen, and fails if that does not come about in
    // time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisibleTo(&fixture.table); }));
    // One more round lets the events posted by the change of layout run before the corner is
    // measured.
    QCoreApplication::processEvents();
    expectCornerShown();

    // And away again.
    fixture.model.removeRows(3, 40);
    // Three rows are left again, 57 points in all, so there is nothing to scroll.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isVisibleTo(&fixture.table); }));
    QCoreApplication::processEvents();
    expectCornerShown();
}

TEST(JXCornerViewTest, RightHandLineOnlyInsideALineBorder)
{
    auto edgeGray = [](QFrame::Shape shape) {
        TableFixture fixture({{QStringLiteral("Name"), QStringLiteral("Name"), 100}}, 60);
        // The shape is changed after the header has adopted the table, so the corner must go by
        // the present frame, not by the one it was made with.
        fixture.table.setFrameShape(shape);
        JXCornerView *corner = fixture.header->cornerView();
        const QImage image = corner->grab().toImage();
        EXPECT_EQ(QColor(image.pixel(3, image.height() - 1)), kLightGray) << "the bottom line";
        EXPECT_GE(qGray(image.pixel(3, 0)), 250) << "white at the top";
        // The last column at y 10, between the white top and the bottom line, shows whether there
        // is a line at the right.
        return qGray(image.pixel(image.width() - 1, 10));
    };
    const int lined = edgeGray(QFrame::Box);
    const int plain = edgeGray(QFrame::NoFrame);
    // The line must be darker by more than 10 levels, so rounding in the shading cannot pass for
    // it.
    EXPECT_LT(lined + 10, plain);
    // A styled panel counts as no line border and gives exactly the same edge as no frame.
    EXPECT_EQ(plain, edgeGray(QFrame::StyledPanel));
}
