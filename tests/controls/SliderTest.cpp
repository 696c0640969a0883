/*
 * Checks how two image-drawn sliders, one for volume and one for progress, turn a value into fill
 * pieces, a knob place and pixels, and how pointer and wheel input turn back into a value. The
 * cell tests set a value on the widget and then ask its cell for rectangles, so the cell has to
 * follow its widget's value. Drawing tests render the widget and look for blue to tell the fill
 * from the groove and the knob. Input tests count the action signal, which both sliders take from
 * PWImageSlider.
 */
#include "PWProgressBar.h"
#include "PWVolumeSlider.h"

#include "ControlRendering.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tunelo {
namespace {

// The slider images' sizes, which the expected geometry below is worked out from.
constexpr double kVolumeCap = 3;
constexpr double kKnob = 14;
constexpr double kProgressCap = 2;

// One volume and the fill expected for it. When empty is true the rectangles are not compared, so
// middleWidth then has no effect.
struct VolumeFillCase {
    double value;
    bool empty;
    double middleWidth;
};

TEST(PWVolumeSliderCell, FillPiecesFollowTheValueWithTheUpperHalfDeduction)
{
    // An 80-point slider: the middle is floor(80 x value) - 3, and 4 less above half.
    const VolumeFillCase cases[] = {
        {0.0, true, 0},
        {0.5, false, 37},
        {0.50001, false, 33},
        {1.0, false, 73},
        {0.25, false, 17},
        {0.01, false, -3},
    };
    // 0.5 gives floor(40) - 3 = 37. 0.50001 also floors to 40 but is above half, so it gives 40 -
    // 3 - 4 = 33; exactly 0.5 keeps the wider fill. For 0.01, floor(0.8) - 3 = -3 is a negative
    // width that is kept as it is, which puts the right cap at 3 - 3 = 0, on top of the left one.
    PWVolumeSlider slider;
    slider.resize(80, 16);
    for (const VolumeFillCase &c : cases) {
        slider.setDoubleValue(c.value);
        const auto pieces = slider.cell()->fillPieces(80);
        EXPECT_EQ(pieces.isEmpty(), c.empty) << "value " << c.value;
        if (c.empty)
            continue;
        EXPECT_EQ(pieces.leftCap, QRectF(0, 5, kVolumeCap, 6)) << "value " << c.value;
        EXPECT_EQ(pieces.middle, QRectF(kVolumeCap, 5, c.middleWidth, 6)) << "value " << c.value;
        EXPECT_EQ(pieces.rightCap, QRectF(kVolumeCap + c.middleWidth, 5, kVolumeCap, 6)) << "value " << c.value;
    }
}

TEST(PWVolumeSliderCell, KnobIsCentredInItsRectangleAndPlacedFromTheValueWhenOffTheEdge)
{
    PWVolumeSlider slider;
    slider.resize(80, 16);
    slider.setDoubleValue(0.5);
    PWVolumeSliderCell *cell = slider.cell();
    // The knob travels 80 - 14 = 66 points, so at 0.5 it starts at 33. The rectangle has the
    // slider's full height, and the image is centred in it, (16 - 14) / 2 = 1 point down.
    EXPECT_EQ(cell->knobRect(QRectF(0, 0, 80, 16)), QRectF(33, 0, kKnob, 16));
    EXPECT_EQ(cell->knobImageRect(QRectF(33, 0, kKnob, 16)), QRectF(33, 1, kKnob, kKnob));
    // A wider rectangle centres the knob in it.
    EXPECT_EQ(cell->knobImageRect(QRectF(30, 0, 20, 20)), QRectF(33, 3, kKnob, kKnob));

    slider.setDoubleValue(0.25);
    // A negative x and a negative y both count as off the edge. The given place is then ignored
    // and x comes from the value: 0.25 x 66 = 16.5.
    for (const QRectF &offEdge : {QRectF(-3, 0, kKnob, 16), QRectF(10, -1, kKnob, 16)})
        EXPECT_EQ(cell->knobImageRect(offEdge), QRectF(0.25 * (80 - kKnob), 1, kKnob, kKnob)) << offEdge.x();
}

QImage render(QWidget &widget)
{
    return test::renderControl(widget);
}

// Tells the blue fill from neutral greys and white, where blue and red are about equal. The alpha
// condition keeps bare background from counting.
bool isFillBlue(QRgb pixel)
{
    return qBlue(pixel) > qRed(pixel) + 40 && qAlpha(pixel) > 200;
}

TEST(PWVolumeSlider, DrawsTheFillOnlyForAVolumeAboveZero)
{
    PWVolumeSlider slider;
    slider.resize(80, 16);
    slider.setDoubleValue(0.0);
    const QImage silent = render(slider);
    slider.setDoubleValue(1.0);
    const QImage full = render(slider);
    slider.setDoubleValue(0.6);
    const QImage most = render(slider);

    // Halfway along the groove, between the knob's two places.
    EXPECT_FALSE(isFillBlue(silent.pixel(40, 8))) << "only the groove and the knob at volume 0";
    EXPECT_TRUE(isFillBlue(full.pixel(40, 8)));
    // At 0.6 the fill pieces end at 3 + 41 + 3 = 47 and the knob spans 39.6 to 53.6, so x 20 is
    // plain fill and x 70 is bare groove.
    EXPECT_TRUE(isFillBlue(most.pixel(20, 8)));
    EXPECT_FALSE(isFillBlue(most.pixel(70, 8))) << "the fill ends under the knob";
    // The knob is drawn over the fill: its light face, not blue, at its centre.
    EXPECT_FALSE(isFillBlue(full.pixel(80 - 7, 8)));

    // The images replace those of an earlier run. A temporary directory that cannot be written to
    // fails the test.
    const QString dir = QDir::tempPath();
    EXPECT_TRUE(silent.save(dir + QStringLiteral("/tunelo-volume-0.png")));
    EXPECT_TRUE(most.save(dir + QStringLiteral("/tunelo-volume-60.png")));
    EXPECT_TRUE(full.save(dir + QStringLiteral("/tunelo-volume-100.png")));
}

// Delivers one wheel event straight to the widget and returns once it has been handled. The
// movement is in the angle delta, where a usual notch is 120; the pixel delta is left null.
void sendWheel(QWidget &widget, int angleDeltaY)
{
    QWheelEvent event(QPointF(10, 8), widget.mapToGlobal(QPointF(10, 8)), QPoint(), QPoint(0, angleDeltaY), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

TEST(PWVolumeSlider, WheelNotchMovesTheVolumeAndSendsTheActionOnce)
{
    struct Case {
        double start;
        int angleDelta;
        double expected;
    };
    const Case cases[] = {
        {0.5, 120, 0.6},
        {0.5, -120, 0.4},
        {0.95, 120, 1.0},  // kept inside the range
        {0.05, -240, 0.0}, // two notches at once
        {0.5, 60, 0.55},   // half a notch from a fine-grained wheel
    };
    for (const Case &c : cases) {
        // A fresh slider and spy for each case start each count at 0. A notch is worth 0.1, so
        // 0.95 would reach 1.05 and is held at 1.0. The action is still sent once when a limit
        // cuts the movement short.
        PWVolumeSlider slider;
        slider.resize(80, 16);
        slider.setDoubleValue(c.start);
        QSignalSpy actions(&slider, &PWImageSlider::action);
        sendWheel(slider, c.angleDelta);
        EXPECT_NEAR(slider.doubleValue(), c.expected, 1e-9) << c.start << " by " << c.angleDelta;
        EXPECT_EQ(actions.count(), 1) << c.start << " by " << c.angleDelta;
    }

    // A purely sideways scroll is not a volume change.
    PWVolumeSlider slider;
    slider.setDoubleValue(0.5);
    QSignalSpy actions(&slider, &PWImageSlider::action);
    sendWheel(slider, 0);
    EXPECT_EQ(actions.count(), 0);
    EXPECT_EQ(slider.doubleValue(), 0.5);
}

TEST(PWImageSlider, ValuesAreKeptInsideTheRange)
{
    PWVolumeSlider slider;
    slider.setDoubleValue(1.7);
    EXPECT_EQ(slider.doubleValue(), 1.0);
    slider.setDoubleValue(-0.2);
    EXPECT_EQ(slider.doubleValue(), 0.0);
    // NaN compares false with both limits, so a clamp built from comparisons could let it through.
    slider.setDoubleValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(slider.doubleValue(), 0.0);
    slider.setDoubleValue(0.8);
    EXPECT_FLOAT_EQ(slider.floatValue(), 0.8f);

    PWProgressBar bar;
    bar.setDoubleValue(80);
    // Limits given the wrong way round are put in order, and the 80 set before still lies between
    // them.
    bar.setRange(100, 0);
    EXPECT_EQ(bar.minValue(), 0.0);
    EXPECT_EQ(bar.maxValue(), 100.0);
    bar.setRange(0, 50);
    EXPECT_EQ(bar.doubleValue(), 50.0) << "a narrower range pulls the value in";
}

TEST(PWImageSlider, PressAndDragFollowThePointerAndSendTheAction)
{
    PWVolumeSlider slider;
    slider.resize(80, 16);
    slider.show();
    QSignalSpy actions(&slider, &PWImageSlider::action);

    // The knob's centre follows the pointer: 7 points from either end are the two limits.
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(40, 8));
    // The pointer is measured over the knob's travel: (40 - 7) / 66 = 0.5. At x 2 the result would
    // be negative and is held at 0.
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 0.5);
    QTest::mouseMove(&slider, QPoint(2, 8));
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 0.0);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(2, 8));
    EXPECT_EQ(actions.count(), 2) << "continuous: at the press and at the move";

    // When not continuous, the press and the move send nothing and the release sends one action.
    // The final value belongs to the release point, (73 - 7) / 66 = 1, and not to the move to 60.
    slider.setContinuous(false);
    actions.clear();
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(73, 8));
    QTest::mouseMove(&slider, QPoint(60, 8));
    EXPECT_EQ(actions.count(), 0);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(73, 8));
    EXPECT_EQ(actions.count(), 1);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 1.0);

    // A disabled progress bar (no song length) ignores the pointer.
    PWProgressBar bar;
    bar.resize(200, 10);
    bar.show();
    QSignalSpy seeks(&bar, &PWImageSlider::action);
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(100, 5));
    EXPECT_DOUBLE_EQ(bar.doubleValue(), 50.0);
    EXPECT_EQ(seeks.count(), 1);
    // The click at 150 of 200 would move an enabled bar well past 50 and send a second action.
    bar.setEnabled(false);
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(150, 5));
    EXPECT_DOUBLE_EQ(bar.doubleValue(), 50.0);
    EXPECT_EQ(seeks.count(), 1);
}

// The right cap's place is listed apart from the middle's width because for tiny fills it does not
// follow from it.
struct ProgressFillCase {
    double value;
    bool empty;
    double middleWidth; // 0: no middle drawn
    double rightCapX;
};

TEST(PWProgressBarCell, FillPiecesAndTheCapsMeetingForTinyValues)
{
    // A 200-point bar: the inner width is 198 and the middle floor(198 x value / 100) - 2.
    const ProgressFillCase cases[] = {
        {0.0, true, 0, 0},
        {50.0, false, 97, 3 + 97},
        {100.0, false, 196, 3 + 196},
        {1.0, false, 0, 3},    // floor(1.98) - 2 < 0: no middle, the caps meet
        {1.6, false, 1, 3},    // a middle of 1 point: the right cap still follows the left cap
        {2.1, false, 2, 3 + 2}, // 2 points: the right cap follows the middle
    };
    PWProgressBar bar;
    bar.resize(200, 10);
    // The left cap takes x 1 to 3, so the middle starts at 3. For 50 it is floor(99) - 2 = 97
    // wide. For 1.6 it is floor(3.168) - 2 = 1, yet the right cap stays at 3 and lies over it. For
    // 2.1 it is floor(4.158) - 2 = 2, and the cap moves on to 5.
    for (const ProgressFillCase &c : cases) {
        bar.setDoubleValue(c.value);
        const auto pieces = bar.cell()->fillPieces(QRectF(0, 0, 200, 10));
        EXPECT_EQ(pieces.isEmpty(), c.empty) << "value " << c.value;
        if (c.empty)
            continue;
        EXPECT_EQ(pieces.leftCap, QRectF(1, 2, kProgressCap, 6)) << "value " << c.value;
        // Without a middle the piece must be a null rectangle, with width and height both 0, and
        // not one of negative width as the volume slider gives.
        if (c.middleWidth > 0)
            EXPECT_EQ(pieces.middle, QRectF(3, 2, c.middleWidth, 6)) << "value " << c.value;
        else
            EXPECT_TRUE(pieces.middle.isNull()) << "value " << c.value;
        EXPECT_EQ(pieces.rightCap, QRectF(c.rightCapX, 2, kProgressCap, 6)) << "value " << c.value;
    }
}

TEST(PWProgressBar, ZeroShowsOnlyTheGrooveAndTheFillGrowsFromTheLeft)
{
    PWProgressBar bar;
    bar.resize(200, 10);
    bar.setDoubleValue(0);
    const QImage empty = render(bar);
    bar.setDoubleValue(40);
    const QImage partly = render(bar);

    for (int x : {5, 60, 150})
        EXPECT_FALSE(isFillBlue(empty.pixel(x, 5))) << x;
    // At 40 the middle is floor(79.2) - 2 = 77 wide, so the fill ends at 3 + 77 + 2 = 82: x 5 and
    // x 60 lie inside it, x 150 does not.
    EXPECT_TRUE(isFillBlue(partly.pixel(5, 5)));
    EXPECT_TRUE(isFillBlue(partly.pixel(60, 5)));
    EXPECT_FALSE(isFillBlue(partly.pixel(150, 5)));
    EXPECT_FALSE(isFillBlue(partly.pixel(60, 0))) << "the groove's rim stays around the fill";

    EXPECT_TRUE(partly.save(QDir::tempPath() + QStringLiteral("/tunelo-progress-40.png")));
}

} // namespace
} // namespace tunelo
