/*
 * Checks the drawn window frame and the custom controls from the smallest part up: the rounded
 * path, the frame view, the window, the control bar, the split view and finally the complete main
 * window. Drawing is tested by rendering a widget into an image and reading single pixels, layout
 * by comparing geometry before and after a resize. The figures hang together: the title bar is 39
 * points high and the content begins right below it, while the split view keeps at least 180
 * points for its left pane and 480 for its right one.
 */
#include "PWMainController.h"

#include "JXTickerView.h"
#include "PWControlPanelView.h"
#include "PWDataManager.h"
#include "PWSplitView.h"
#include "PWThemeFrame.h"
#include "PWWindow.h"
#include "RoundedBox.h"
#include "RoundedRectanglePath.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMenuBar>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace tunelo;

namespace {

// The image starts fully transparent, so a pixel the widget leaves unpainted keeps an alpha of 0.
// That is how the tests tell cut-away corners from painted ones.
QImage render(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

// The alpha value is ignored, so a transparent pixel reads as 0, the same as black. Where that
// matters, the alpha has to be checked as well.
int grey(const QImage &image, int x, int y)
{
    return qGray(image.pixel(x, y));
}

} // namespace

// --- The rounded-rectangle path

TEST(RoundedRectanglePath, RoundsExactlyTheCornersTheMaskNames)
{
    const QRectF rect(10, 20, 100, 60);
    // Points just inside each corner, as seen on screen (y down).
    const QPointF topLeft(10.5, 20.5), bottomLeft(10.5, 79.5), topRight(109.5, 20.5), bottomRight(109.5, 79.5);
    // One mask and the corners it should round. True means that the probe point falls outside the
    // path, which is why the expectations below negate it.
    struct Case {
        int mask;
        bool topLeft, bottomLeft, topRight, bottomRight; // rounded, so the point lies outside
    };
    const Case cases[] = {
        {0, false, false, false, false},  {RoundedCornersTop, true, false, true, false},
        {RoundedCornersBottom, false, true, false, true}, {RoundedCornersAll, true, true, true, true},
        {RoundedCornerTopLeft, true, false, false, false}, {RoundedCornerBottomRight, false, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        // With a radius of 10 the top left arc has its centre at (20, 30). The probe at (10.5,
        // 20.5) is about 13.4 away from it, so it is outside a rounded corner but inside a square
        // one.
        const QPainterPath path = bezierPathWithRoundedRect(rect, 10, c.mask);
        EXPECT_EQ(path.contains(topLeft), !c.topLeft);
        EXPECT_EQ(path.contains(bottomLeft), !c.bottomLeft);
        EXPECT_EQ(path.contains(topRight), !c.topRight);
        EXPECT_EQ(path.contains(bottomRight), !c.bottomRight);
        EXPECT_TRUE(path.contains(rect.center()));
        EXPECT_EQ(path.boundingRect(), rect) << "the outline never leaves the rectangle";
    }
}

TEST(RoundedRectanglePath, WithoutRoundedCornersItIsThePlainRectangle)
{
    const QRectF rect(0, 0, 30, 10);
    const QPainterPath path = bezierPathWithRoundedRect(rect, 20, 0);
    const QList<QPointF> corners = {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()};
    QList<QPointF> visited;
    // The outline may return to its starting corner, so distinct points are counted instead of
    // elements. A point off the corners, such as a curve would bring in, fails at once.
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPointF point = path.elementAt(i);
        EXPECT_TRUE(corners.contains(point)) << point.x() << "," << point.y();
        if (!visited.contains(point))
            visited.append(point);
    }
    EXPECT_EQ(visited.size(), 4);
}

TEST(RoundedRectanglePath, TheRadiusNeverExceedsHalfTheShorterSide)
{
    const QRectF rect(0, 0, 30, 10);
    // The shorter side is 10, so a wanted radius of 20 is cut to 5, while 3 fits and stays as it
    // is.
    EXPECT_EQ(clampedCornerRadius(rect, 20), 5.0);
    EXPECT_EQ(clampedCornerRadius(rect, 3), 3.0);
    // With the radius cut to 5 the short sides are whole half circles: their middle points lie on
    // the outline and the corners are cut away.
    const QPainterPath path = bezierPathWithRoundedRect(rect, 20);
    EXPECT_EQ(path.boundingRect(), rect);
    // The left half circle has its centre at (5, 5) and a radius of 5. The point (1, 1) is about
    // 5.7 away and so outside, the point (1, 5) is 4 away and so inside.
    EXPECT_FALSE(path.contains(QPointF(1, 1)));
    EXPECT_TRUE(path.contains(QPointF(1, 5)));
    EXPECT_TRUE(bezierPathWithRoundedRect(QRectF(0, 0, 0, 0), 4).boundingRect().isEmpty()) << "an empty rectangle";
}

// --- The frame view

TEST(PWThemeFrame, EveryStyleMaskGetsTheDrawnFrame)
{
    // The masks run from no bit to all bits set. The class is compared by the address of its meta
    // object, which is unique to the class.
    for (unsigned mask : {0u, 1u, 15u, 0xffffffffu})
        EXPECT_EQ(PWWindow::frameViewClassForStyleMask(mask), &PWThemeFrame::staticMetaObject) << mask;
    PWWindow window;
    ASSERT_TRUE(window.frameView());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint) << "the system draws no second frame";
    window.resize(800, 600);
    window.show();
    EXPECT_EQ(window.frameView()->geometry(), window.rect()) << "the frame view covers the window";
    EXPECT_EQ(window.contentViewFrame().top(), 39) << "the content starts below the title bar";
}

TEST(PWThemeFrame, TitleBarAndCloseButtonGeometry)
{
    PWWindow window;
    window.resize(800, 600);
    window.show();
    PWThemeFrame *frame = window.frameView();
    EXPECT_EQ(frame->titlebarHeight(), 39);
    EXPECT_EQ(frame->titlebarRect(), QRectF(0, 0, 800, 39));
    QAbstractButton *close = window.standardWindowButton(PWThemeFrame::CloseButton);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->parentWidget(), frame);
    // Measured from the window's lower edge, as a y-up drawing would, the button's lower edge is
    // 10 points above the title bar's: 600 - 39 + 10.
    EXPECT_EQ(600 - close->geometry().bottom() - 1, 571);
    // The button has to stand where the frame computes its origin, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(close->pos(), frame->closeButtonOrigin().toPoint());
    QAbstractButton *zoom = window.standardWindowButton(PWThemeFrame::ZoomButton);
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->y(), close->y()) << "the window buttons share one line";
    EXPECT_GT(zoom->x(), close->x());
}

TEST(PWThemeFrame, DrawsTheBarsInsideRoundedCornersAndTheBodyLightGrey)
{
    PWThemeFrame frame;
    frame.resize(200, 120);
    const QImage image = render(frame);
    // Gives 86, so row 60, sampled for the body, lies between the title bar's end at 39 and the
    // bottom bar's start.
    const int bottomTop = 120 - 34; // the bottom bar image is 34 points high

    // Outer corners are cut away: top ones by the title bar's clip, bottom ones by the bottom bar's.
    for (const QPoint corner : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 119), QPoint(199, 119)})
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
    // The title bar image fills the top 39 points edge to edge (its top row is its highlight).
    EXPECT_EQ(qAlpha(image.pixel(100, 1)), 255);
    EXPECT_EQ(grey(image, 100, 38), 0x74) << "the title bar image's lower edge";
    // Between the bars, the light-grey body.
    EXPECT_EQ(grey(image, 5, 60), 170);
    EXPECT_EQ(qAlpha(image.pixel(0, 60)), 255) << "the body is square at the sides";
    // The bottom bar image, and the light line 5 points below its top edge.
    EXPECT_EQ(grey(image, 100, bottomTop + 4), 170);
    EXPECT_EQ(grey(image, 100, bottomTop + 5), 0x7c);
    EXPECT_GT(grey(image, 100, 118), 170);
}

TEST(PWThemeFrame, TheTitleIsDrawnBlackAndCentred)
{
    PWThemeFrame frame;
    frame.resize(300, 60);
    const QImage image = render(frame);
    // The bounds start crossed over. If no dark pixel is found, right stays below left and the
    // test stops before a centre is worked out.
    int darkest = 255, left = 300, right = -1;
    for (int y = 12; y < 39; ++y)
        for (int x = 0; x < 300; ++x)
            if (grey(image, x, y) < 80) {
                // The limit of 80 picks out the text alone: the lower edge of the title bar image,
                // at 0x74 or 116, is still lighter than that.
                darkest = std::min(darkest, grey(image, x, y));
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_LT(darkest, 40) << "black text on the title bar";
    ASSERT_GE(right, left);
    // Accepts a middle from 146.5 to 154.5, which leaves room for the uneven edges of letters in
    // whatever font is used.
    EXPECT_NEAR((left + right) / 2.0, 150.5, 4) << "centred across the frame";
    for (int x = 0; x < 300; ++x)
        for (int y = 0; y < 12; ++y)
            if (qAlpha(image.pixel(x, y)) == 255) {
                // Only opaque pixels get here, because the cut-away corners would read as black
                // and look like text.
                ASSERT_GT(grey(image, x, y), 80) << "no text above 12 points: " << x << "," << y;
            }
}

// --- The title bar's accessory view

TEST(PWWindow, MovesTheTitleBarViewIntoTheFrameAtItsRightEdge)
{
    PWWindow window;
    window.resize(800, 600);
    auto *central = new QWidget;
    window.setCentralWidget(central);
    // The view starts inside the content, as it would in a layout, so that its move into the frame
    // can be seen by its parent.
    auto *accessory = new QWidget(central);
    accessory->resize(60, 30);
    window.setTitleBarView(accessory);
    int resizeHookRuns = 0;
    // Capturing by reference is fine as long as the window is resized within this test only. The
    // parent is checked inside the hook because afterwards it has already changed.
    window.setWindowDidResizeHandler([&] {
        ++resizeHookRuns;
        EXPECT_EQ(accessory->parentWidget(), central) << "the hook runs before the view moves";
    });

    // Carries out the order under test: the resize hook first, then the view's move into the
    // frame.
    window.awakeFromNib();
    EXPECT_EQ(resizeHookRuns, 1);
    EXPECT_EQ(accessory->parentWidget(), window.frameView());
    const QRect content = window.contentViewFrame();
    // The view keeps its width of 60 and ends 10 points before the right edge, at x = 730. It
    // starts 30 points above the content, at y = 9, and takes the content's height of 561, so it
    // hangs far down over the content. This is why mouse events have to pass through it.
    EXPECT_EQ(accessory->geometry(), QRect(800 - 60 - 10, content.top() - 30, 60, content.height()));
    EXPECT_TRUE(accessory->testAttribute(Qt::WA_TransparentForMouseEvents)) << "it must not block the content below";

    window.show();
    window.resize(1000, 700);
    // Lets the resize and the layout that follows from it be carried out before the geometry is
    // read.
    QApplication::processEvents();
    EXPECT_EQ(accessory->geometry(), QRect(1000 - 60 - 10, 9, 60, 700 - 39)) << "it keeps to the right edge";
}

TEST(PWWindow, WithoutTitleBarViewOrControllerNothingMoves)
{
    PWWindow window;
    window.resize(400, 300);
    window.awakeFromNib(); // neither a resize hook nor an accessory: nothing to do, nothing breaks
    // Only direct children are counted, so an accessory wrongly moved into the frame would make it
    // four.
    EXPECT_TRUE(window.frameView()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size() == 3)
        << "only the three window buttons";
}

// --- The control bar

TEST(PWControlPanelView, TilesTheBarImageFromTheLowerEdge)
{
    PWControlPanelView bar;
    ASSERT_NE(bar.patternImageColor().style(), Qt::NoBrush);
    EXPECT_EQ(bar.patternImageColor().texture().size(), QSize(4, 93));
    // The heights equal, undercut and exceed the tile's 93 rows. At 120 the lowest tile begins in
    // row 27, and at 74 its first 19 rows are cut off, so the highlight is not seen.
    for (int height : {93, 74, 120}) {
        SCOPED_TRACE(height);
        bar.resize(10, height);
        const QImage image = render(bar);
        // The tile's last row is its dark lower edge, its first row a highlight.
        EXPECT_EQ(grey(image, 5, height - 1), 0x8e);
        if (height >= 93)
            EXPECT_EQ(grey(image, 7, height - 93), 0xf4);
        else
            EXPECT_LT(grey(image, 7, 0), 0xf4) << "a short bar shows the tile's lower part";
    }
}

// --- The split view

TEST(PWSplitViewDelegate, NarrowsTheDividersRangeAndLaysOutOnlyTheRightPane)
{
    PWSplitViewDelegate delegate;
    EXPECT_EQ(delegate.splitViewConstrainMinCoordinate(nullptr, 0, 0), 180);
    // The highest coordinate offered is 999, and taking off the 480 points of the right pane
    // leaves 519.
    EXPECT_EQ(delegate.splitViewConstrainMaxCoordinate(nullptr, 999, 0), 519);

    struct Case {
        const char *what;
        // The frames before the layout and those expected after it. The starting heights and the
        // right widths differ from the expected ones, so a layout that changes nothing would fail.
        QRectF split, left, right;
        QRectF expectedLeft, expectedRight;
    };
    const Case cases[] = {
        {"wider", QRectF(0, 0, 1000, 500), QRectF(0, 3, 200, 300), QRectF(201, 7, 400, 300), QRectF(0, 3, 200, 500),
         QRectF(201, 7, 799, 500)},
        {"narrower than the left pane: the right width goes negative unchanged", QRectF(0, 0, 150, 400),
         QRectF(0, 0, 200, 300), QRectF(201, 0, 400, 300), QRectF(0, 0, 200, 400), QRectF(201, 0, -51, 400)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument is the divider's thickness. The right width is what the split leaves,
        // 1000 - 200 - 1 = 799, or 150 - 200 - 1 = -51 in the narrow case. Both panes take the
        // split's height and keep their origins.
        const auto frames = PWSplitViewDelegate::layOutPanes(c.split, c.left, c.right, 1);
        EXPECT_EQ(frames.left, c.expectedLeft);
        EXPECT_EQ(frames.right, c.expectedRight);
    }
}

TEST(PWSplitView, WindowResizesChangeOnlyTheRightPaneAndDragsKeepTheLimits)
{
    PWSplitView split;
    split.setHandleWidth(1);
    split.addWidget(new QWidget);
    split.addWidget(new QWidget);
    split.setDelegate(std::make_unique<PWSplitViewDelegate>());
    split.resize(900, 500);
    split.show();
    // 200 and 699 with the divider's 1 make up the full 900, so the splitter has no reason to
    // scale the sizes.
    split.setSizes({200, 699});
    ASSERT_EQ(split.sizes(), (QList<int>{200, 699}));

    // Growing and shrinking are both tried. At 700 the right pane is left with 499, still above
    // its least width, so the left one has no need to give way.
    for (int width : {1000, 1400, 700}) {
        split.resize(width, 500);
        EXPECT_EQ(split.sizes(), (QList<int>{200, width - 201})) << width;
    }

    split.resize(1000, 500);
    EXPECT_EQ(split.constrainedDividerPosition(40, 1), 180) << "the source list keeps 180 points";
    // At a width of 1000 the divider can reach 999 at most, and 480 less is 519. A position
    // between the limits, like 300 below, passes unchanged.
    EXPECT_EQ(split.constrainedDividerPosition(900, 1), 519) << "the content keeps 480 points";
    EXPECT_EQ(split.constrainedDividerPosition(300, 1), 300);

    // A real drag of the divider past the left limit stops at it.
    QSplitterHandle *divider = split.handle(1);
    ASSERT_TRUE(divider);
    const QPoint grab(0, 100);
    QTest::mousePress(divider, Qt::LeftButton, {}, grab);
    // The handle expects points in its own coordinates, so the target at x = 20 in the splitter is
    // mapped first. The event names no button as its cause but the left one as held down, which is
    // what makes it a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(divider->mapFromParent(QPoint(20, 100))),
                     QPointF(divider->mapToGlobal(divider->mapFromParent(QPoint(20, 100)))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(divider, &move);
    QTest::mouseRelease(divider, Qt::LeftButton, {}, divider->mapFromParent(QPoint(20, 100)));
    // The drag aimed at 20, so 180 shows that the limit applies to the mouse as well as to the
    // direct question above.
    EXPECT_EQ(split.sizes().value(0), 180);
}

// --- The main window as the listener sees it

namespace {

class MainWindowFrameTest : public ::testing::Test {
protected:
    // Each test begins without a stored library, so what the window shows does not depend on
    // earlier runs.
    void SetUp() override { QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively(); }
};

} // namespace

TEST_F(MainWindowFrameTest, TheMainWindowWearsTheDrawnFrameAndTheCustomControls)
{
    PWMainController controller(QStringLiteral("MainWindow"), [] {});
    auto *window = qobject_cast<PWWindow *>(controller.window());
    ASSERT_TRUE(window) << "the main window is a PWWindow";
    window->resize(1100, 680);
    window->show();
    QApplication::processEvents();

    EXPECT_EQ(window->findChild<JXTickerView *>(QStringLiteral("tickerView"))->stringValue(), QStringLiteral("The Echo Nest"));
    auto *box = window->findChild<RoundedBox *>(QStringLiteral("nowPlayingBox"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->gradientStartColor(), QColor(239, 243, 229)) << "boxes of the layout get the window's look";
    EXPECT_TRUE(window->findChild<PWControlPanelView *>(QStringLiteral("controlBar")));

    // The spinner sits in the title bar's accessory, inside the frame view, at the right.
    QProgressBar *spinner = controller.loader();
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(window->frameView()->isAncestorOf(spinner));
    spinner->show();
    // The spinner's own position is relative to its parent, so it is mapped to the window before
    // being compared with the title bar's rows 0 to 38.
    const QRect inWindow(spinner->mapTo(window, QPoint()), spinner->size());
    EXPECT_GE(inWindow.top(), 0);
    EXPECT_LE(inWindow.bottom(), 38) << "wholly inside the title bar";
    EXPECT_GT(inWindow.left(), 1100 / 2);

    auto *split = window->findChild<PWSplitView *>(QStringLiteral("splitView"));
    ASSERT_TRUE(split);
    ASSERT_TRUE(split->delegate());
    // Remembered instead of written as a number, since only its staying the same matters, not the
    // width the layout starts with.
    const int left = split->sizes().value(0);
    window->resize(1300, 680);
    QApplication::processEvents();
    EXPECT_EQ(split->sizes().value(0), left) << "a wider window widens only the content";
    EXPECT_GE(window->minimumSizeHint().width(), 180 + 480) << "both panes fit at the window's smallest";

    // Only the content, the menu bar and the frame's own buttons lie below the title bar's line.
    if (QMenuBar *bar = window->menuBar(); bar && bar->isVisible()) {
        // A menu bar that is not visible takes no room in the window, so there is nothing to
        // measure then.
        EXPECT_GE(bar->y(), 39);
    }
    EXPECT_GE(window->centralWidget()->y(), 39);
}

TEST(PWThemeFrame, TheCloseButtonHidesTheWindowAndZoomToggles)
{
    PWWindow window;
    window.resize(800, 600);
    window.show();
    // The first click maximizes and the second restores. Closing comes last because it hides the
    // window the other clicks need.
    window.standardWindowButton(PWThemeFrame::ZoomButton)->click();
    EXPECT_TRUE(window.isMaximized());
    window.standardWindowButton(PWThemeFrame::ZoomButton)->click();
    EXPECT_FALSE(window.isMaximized());
    window.standardWindowButton(PWThemeFrame::CloseButton)->click();
    EXPECT_FALSE(window.isVisible()) << "closed like any window; the application decides whether to quit";
}
