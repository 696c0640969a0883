/*
 * Checks the geometry, drawing and mouse behaviour of a search field and a three-way segmented
 * control. The cell classes' rectangles are compared as plain numbers, while the widgets are
 * rendered to an image and judged by single pixels: alpha tells painted from bare, and grey or red
 * levels tell the faces apart. Input tests send synthetic Qt events to a widget and read back its
 * text, selection, action signal or tool tip. Each test builds its own controls, so the one state
 * they share is the application's tool tip.
 */
#include "PWSearchField.h"
#include "PWSegmentedControl.h"

#include "ControlRendering.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QSignalSpy>
#include <QToolTip>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace tunelo {
namespace {

QImage render(QWidget &widget)
{
    return test::renderControl(widget);
}

TEST(PWSearchFieldCell, DrawsInABandTwentyPointsHighOnePointBelowTheTop)
{
    EXPECT_EQ(PWSearchFieldCell::drawingRect(QRectF(0, 0, 150, 22)), QRectF(0, 1, 150, 20));
    EXPECT_EQ(PWSearchFieldCell::drawingRect(QRectF(10, 5, 100, 30)), QRectF(10, 6, 100, 20));
    // A frame only 12 points high still gets a band from y 1 to 21, so the result can reach below
    // the frame it was given.
    EXPECT_EQ(PWSearchFieldCell::drawingRect(QRectF(0, 0, 80, 12)), QRectF(0, 1, 80, 20)) << "whatever the frame's height";

    PWSearchField field;
    field.resize(150, 22);
    field.show();
    EXPECT_EQ(field.contentsRect(), QRect(0, 1, 150, 20)) << "the text is laid out in the same band";

    const QImage image = render(field);
    // The band covers pixel rows 1 to 20 of 22, so rows 0 and 21 must stay transparent. This
    // relies on the rendering leaving unpainted pixels clear.
    EXPECT_EQ(qAlpha(image.pixel(75, 0)), 0) << "nothing above the band";
    EXPECT_GT(qAlpha(image.pixel(75, 1)), 200) << "the image's top rim";
    EXPECT_GT(qAlpha(image.pixel(75, 20)), 200) << "the image's bottom rim";
    EXPECT_EQ(qAlpha(image.pixel(75, 21)), 0) << "nothing below the band";
    EXPECT_GT(qRed(image.pixel(75, 10)), 220) << "the field's face is the image's white, not a style's base";
}

TEST(PWSearchField, TextAndPlaceholderAreDrawnInsideTheImage)
{
    PWSearchField field;
    field.resize(180, 22);
    field.setPlaceholderText(QStringLiteral("Artist"));
    field.show();
    // Rendered before the keys go in, while the field has no text of its own.
    const QImage empty = render(field);
    QTest::keyClicks(&field, QStringLiteral("Boards of Canada"));
    EXPECT_EQ(field.text(), QStringLiteral("Boards of Canada"));
    const QImage typed = render(field);
    EXPECT_NE(empty, typed);

    // Dark text pixels lie within the band, clear of its rims.
    int top = 99, bottom = -1;
    // Columns 20 to 149 leave out both ends of the 180-point field. The alpha condition is needed
    // because a fully transparent pixel has colour 0 and would pass as dark.
    for (int y = 0; y < typed.height(); ++y)
        for (int x = 20; x < 150; ++x)
            if (qGray(typed.pixel(x, y)) < 110 && qAlpha(typed.pixel(x, y)) > 200) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_GE(top, 3);
    EXPECT_LE(bottom, 18);
}

TEST(PWSegmentedCell, ToolTipsAndShiftsBySegment)
{
    struct Case {
        int segment;
        const char *toolTip;
        double shift;
    };
    // Segments outside 0 to 2, here 3 and -1, are answered like the last segment rather than
    // rejected.
    const Case cases[] = {
        {0, "Find songs by artist", 0},
        {1, "Find songs by tag(s, separated by comma)", -1},
        {2, "Find songs by similar artists", -2},
        {3, "Find songs by similar artists", -2},
        {-1, "Find songs by similar artists", -2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PWSegmentedCell::toolTipForSegment(c.segment), QString::fromUtf8(c.toolTip)) << c.segment;
        EXPECT_EQ(PWSegmentedCell::xShiftForSegment(c.segment), c.shift) << c.segment;
    }
}

TEST(PWSegmentedCell, SegmentsAdvanceByWholePointsAndImagesSitLeftOfCentre)
{
    PWSegmentedControl control;
    control.resize(190, 22);
    for (int segment = 0; segment < 3; ++segment)
        control.setWidth(60.7, segment);
    const QRectF frame(0, 0, 190, 22);
    // The step between segments is the width cut to whole points, 60 for 60.7, while each frame
    // keeps the full 60.7. Segment 2 therefore starts at 2 x 60 = 120, not 121.4, and neighbouring
    // frames overlap by 0.7.
    EXPECT_EQ(PWSegmentedCell::segmentFrame(frame, control, 0), QRectF(0, 0, 60.7, 22));
    EXPECT_EQ(PWSegmentedCell::segmentFrame(frame, control, 1), QRectF(60, 0, 60.7, 22));
    EXPECT_EQ(PWSegmentedCell::segmentFrame(frame, control, 2), QRectF(120, 0, 60.7, 22));
    EXPECT_EQ(PWSegmentedCell::segmentFrame(QRectF(5, 3, 190, 22), control, 2), QRectF(125, 3, 60.7, 22));

    // The images are 32 x 22: centred in a 40-point segment, then shifted.
    PWSegmentedCell *cell = control.cell();
    const QRectF segmentFrame(0, 0, 40, 30);
    // Centring gives x = (40 - 32) / 2 = 4 and y = (30 - 22) / 2 = 4. The shifts 0, -1 and -2 then
    // make x 4, 3 and 2, and y stays the same.
    EXPECT_EQ(cell->imageRect(0, segmentFrame, true), QRectF(4, 4, 32, 22));
    EXPECT_EQ(cell->imageRect(1, segmentFrame, false), QRectF(3, 4, 32, 22));
    EXPECT_EQ(cell->imageRect(2, segmentFrame, true), QRectF(2, 4, 32, 22));
}

TEST(PWSegmentedControl, SelectedSegmentShowsItsActiveImage)
{
    PWSegmentedControl control;
    control.resize(96, 22);
    control.setSelectedSegment(1);
    const QImage image = render(control);
    // Sample the middle of each segment's face, beside its icon.
    auto face = [&image](int segment) { return qGray(image.pixel(32 * segment + 5, 11)); };
    EXPECT_LT(face(1), 140) << "the selected segment is dark";
    EXPECT_GT(face(0), 180);
    EXPECT_GT(face(2), 180);
    // The third image starts at 64 - 2 = 62 and is 32 wide, so it ends before column 94.
    EXPECT_EQ(qAlpha(image.pixel(95, 11)), 0) << "the third image, shifted 2 points left, leaves the last columns bare";

    control.setSelectedSegment(2);
    const QImage similar = render(control);
    EXPECT_LT(qGray(similar.pixel(64 + 5, 11)), 140);
    EXPECT_GT(qGray(similar.pixel(32 + 5, 11)), 180);
}

TEST(PWSegmentedControl, ClickSelectsTheSegmentUnderThePointerAndSendsTheAction)
{
    PWSegmentedControl control;
    control.resize(96, 22);
    control.show();
    // Connected before the first click, so the counts below are running totals for the whole test.
    QSignalSpy actions(&control, &PWSegmentedControl::action);

    // At 32 points a segment, x 80 falls in segment 2, x 10 in segment 0 and x 40 in segment 1.
    QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, QPoint(80, 11));
    EXPECT_EQ(control.selectedSegment(), 2);
    EXPECT_EQ(actions.count(), 1);

    // Pressed on one segment and let go over another: no choice.
    QTest::mousePress(&control, Qt::LeftButton, Qt::NoModifier, QPoint(10, 11));
    QTest::mouseRelease(&control, Qt::LeftButton, Qt::NoModifier, QPoint(40, 11));
    EXPECT_EQ(control.selectedSegment(), 2);
    EXPECT_EQ(actions.count(), 1);

    QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, QPoint(40, 11));
    EXPECT_EQ(control.selectedSegment(), 1);
    EXPECT_EQ(actions.count(), 2);
}

TEST(PWSegmentedControl, HoverShowsTheToolTipOfTheSegmentUnderThePointer)
{
    PWSegmentedControl control;
    for (int segment = 0; segment < 3; ++segment)
        control.setWidth(60.7, segment);
    control.resize(183, 22);
    control.show();

    // The tool-tip rectangles lie side by side at the segments' own widths.
    EXPECT_EQ(control.toolTipAt(QPointF(60.5, 5)), QStringLiteral("Find songs by artist"));
    // Unlike the drawn frames, which step by 60, these rectangles end at 60.7, 121.4 and 182.1. So
    // x 121 still belongs to segment 1, though segment 2's frame begins at 120, and 182.5 is past
    // the end even inside a 183-point control.
    EXPECT_EQ(control.toolTipAt(QPointF(121, 5)), QStringLiteral("Find songs by tag(s, separated by comma)"));
    EXPECT_EQ(control.toolTipAt(QPointF(150, 21)), QStringLiteral("Find songs by similar artists"));
    EXPECT_EQ(control.toolTipAt(QPointF(182.5, 5)), QString()) << "past the last segment";

    const QPoint third(150, 11);
    // sendEvent delivers the event at once, so the tip can be checked on the next line without
    // waiting for the hover delay.
    QHelpEvent hover(QEvent::ToolTip, third, control.mapToGlobal(third));
    QApplication::sendEvent(&control, &hover);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Find songs by similar artists"));
    // The tip belongs to the whole application, so it is taken down here and not left up for later
    // tests.
    QToolTip::hideText();
}

} // namespace
} // namespace tunelo
