/*
 * Checks a rounded box widget and a pixmap drawing helper through what can be seen from outside.
 * Outlines are compared as lists of points, defaults through getters, repaints by counting paint
 * events, and drawing by reading pixels from rendered images. Two small helper classes observe
 * events: one counts paints through an event filter, the other is a parent window that counts the
 * presses its children let through. The tests share no state, but order matters within several of
 * them, because loading the layout look overwrites earlier settings and pending paints must be
 * flushed before counting.
 */
#include "ImageDrawing.h"
#include "RoundedBox.h"

#include "ControlRendering.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QVector>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tunelo {
namespace {

// The points the outline passes through on its straight stretches and at the ends of its corner
// arcs, in order, with repeats dropped.
QVector<QPointF> onCurvePoints(const QPainterPath &path)
{
    QVector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        // QPainterPath stores a cubic curve as a CurveToElement followed by two data elements:
        // both control points first, then the end point. Only the last data element of a run lies
        // on the outline, so the control points are skipped below.
        const bool endsCurve = element.type == QPainterPath::CurveToDataElement &&
                               (i + 1 == path.elementCount() || path.elementAt(i + 1).type != QPainterPath::CurveToDataElement);
        if (element.type == QPainterPath::CurveToElement || (element.type == QPainterPath::CurveToDataElement && !endsCurve))
            continue;
        // Arc ends are computed in floating point and can miss whole numbers by a tiny amount.
        // Rounding to six decimals removes that noise before the comparison.
        const QPointF point(std::round(element.x * 1e6) / 1e6, std::round(element.y * 1e6) / 1e6);
        // Only neighbours are compared, so a closing point equal to the first one stays. That is
        // why the expected lists both start and end at the top midpoint.
        if (points.isEmpty() || points.last() != point)
            points << point;
    }
    return points;
}

TEST(RoundedBox, OutlineRunsThroughTheMidpointsWithCornersOfRadiusFour)
{
    // The first three points must be the top midpoint and then the two ends of the top right arc,
    // because the arc's centre is worked out from points 1 and 2.
    struct Case {
        QSize size;
        double borderWidth;
        QRectF bounds;
        QVector<QPointF> points;
    };
    const Case cases[] = {
        // Inset by 0.75 to (0.75, 0.75, 98.5, 38.5), made integral again: (0, 0, 100, 40).
        {QSize(100, 40), 1.5, QRectF(0, 0, 100, 40),
         {{50, 0}, {96, 0}, {100, 4}, {100, 36}, {96, 40}, {4, 40}, {0, 36}, {0, 4}, {4, 0}, {50, 0}}},
        // Inset by 1.5 to (1.5, 1.5, 98, 38): integral (1, 1, 99, 39), midpoint x trunc(51).
        {QSize(101, 41), 3.0, QRectF(1, 1, 99, 39),
         {{51, 1}, {96, 1}, {100, 5}, {100, 36}, {96, 40}, {5, 40}, {1, 36}, {1, 5}, {5, 1}, {51, 1}}},
        // A negative width grows the rectangle to (-1, -1, 102, 42); rounding towards zero then
        // brings its left and top edges back to 0.
        {QSize(100, 40), -2.0, QRectF(0, 0, 101, 41),
         {{50, 0}, {97, 0}, {101, 4}, {101, 37}, {97, 41}, {4, 41}, {0, 37}, {0, 4}, {4, 0}, {50, 0}}},
    };
    for (const Case &c : cases) {
        RoundedBox box;
        box.resize(c.size);
        box.setBorderWidth(c.borderWidth);
        const QPainterPath path = box.outlinePath();
        EXPECT_EQ(path.boundingRect(), c.bounds) << "border " << c.borderWidth;
        EXPECT_EQ(onCurvePoints(path), c.points) << "border " << c.borderWidth;
        // Halfway round the first corner the arc is 4 from its centre.
        const QPointF centre(c.points[1].x(), c.points[2].y());
        // For the first case the centre is (96, 4) and the diagonal about 2.83. The inner probe at
        // (98.78, 1.22) is 3.93 from the centre, the outer one at (99.03, 0.97) is 4.28. A square
        // corner would contain the outer probe too.
        const double diagonal = 4.0 * std::sqrt(0.5);
        EXPECT_TRUE(path.contains(centre + QPointF(diagonal - 0.05, -diagonal + 0.05))) << "inside the rounded corner";
        EXPECT_FALSE(path.contains(centre + QPointF(diagonal + 0.2, -diagonal - 0.2))) << "outside the rounded corner";
    }
}

TEST(RoundedBox, DefaultsAndTheLayoutLook)
{
    RoundedBox box;
    EXPECT_EQ(box.borderWidth(), 2.0);
    EXPECT_EQ(box.borderColor().name(), QStringLiteral("#808080"));
    // QColor keeps 16 bits per channel, so the expected value has to be built from the same
    // fractions; an 8-bit 235 would not compare equal to 0.92.
    EXPECT_EQ(box.gradientStartColor(), QColor::fromRgbF(0.92f, 0.92f, 0.92f));
    EXPECT_EQ(box.gradientEndColor(), QColor::fromRgbF(0.82f, 0.82f, 0.82f));
    EXPECT_EQ(box.backgroundColor(), QColor::fromRgbF(0.9f, 0.9f, 0.9f));
    EXPECT_EQ(box.titleColor(), QColor(Qt::white));
    EXPECT_TRUE(box.titleFont().bold());
    EXPECT_TRUE(box.isTitleEditable());
    EXPECT_FALSE(box.drawsFullTitleBar());
    EXPECT_FALSE(box.selected());
    EXPECT_TRUE(box.drawsGradientBackground());

    // Both values differ from the ones expected after awakeFromNib(), so the checks show that it
    // overwrites earlier settings instead of finding them already right.
    box.setBorderWidth(7);
    box.setSelected(true);
    box.awakeFromNib();
    EXPECT_EQ(box.borderWidth(), 1.5);
    EXPECT_FALSE(box.isTitleEditable());
    EXPECT_EQ(box.borderColor().name(), QStringLiteral("#aaaaaa"));
    EXPECT_EQ(box.gradientStartColor(), QColor(239, 243, 229));
    EXPECT_EQ(box.gradientEndColor(), QColor(226, 238, 208));
    EXPECT_FALSE(box.selected()) << "the defaults run first";
}

TEST(RoundedBox, GradientColoursAreKeptAsRgbAndAMissingOneAsNone)
{
    RoundedBox box;
    box.setGradientStartColor(QColor::fromHsv(120, 255, 255));
    // QColor's equality also compares the colour spec, so an HSV green left unconverted would not
    // equal QColor(0, 255, 0).
    EXPECT_EQ(box.gradientStartColor().spec(), QColor::Rgb);
    EXPECT_EQ(box.gradientStartColor(), QColor(0, 255, 0));
    box.setGradientEndColor(QColor());
    EXPECT_FALSE(box.gradientEndColor().isValid());

    // Without an end colour only the border is drawn.
    box.resize(60, 30);
    const QImage image = test::renderControl(box);
    EXPECT_EQ(qAlpha(image.pixel(30, 15)), 0);
    EXPECT_GT(qAlpha(image.pixel(30, 1)), 100);
}

// Counts the paint events sent to the object it is installed on. The base filter returns false, so
// each event still reaches the widget and it paints as usual.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

TEST(RoundedBox, ColourChangesRedisplayOnlyForTheBackgroundInUse)
{
    RoundedBox box;
    box.resize(100, 40);
    box.show();
    PaintCounter counter;
    box.installEventFilter(&counter);
    auto paintsAfter = [&](const std::function<void()> &change) {
        // Flushes paints left over from show() or an earlier change, so that only those caused by
        // this change are counted. Several update requests may be merged into one paint, so
        // callers test for zero or more than zero, not an exact number.
        QCoreApplication::processEvents();
        counter.paints = 0;
        change();
        QCoreApplication::processEvents();
        return counter.paints;
    };

    EXPECT_EQ(paintsAfter([&] { box.setBackgroundColor(Qt::red); }), 0) << "gradient on: the plain colour is not shown";
    EXPECT_EQ(box.backgroundColor(), QColor(Qt::red));
    EXPECT_GT(paintsAfter([&] { box.setGradientStartColor(Qt::blue); }), 0);

    // Everything below runs with the gradient off, which swaps the roles: now the gradient colour
    // is stored silently and the plain background repaints.
    EXPECT_GT(paintsAfter([&] { box.setDrawsGradientBackground(false); }), 0);
    EXPECT_EQ(paintsAfter([&] { box.setGradientEndColor(Qt::green); }), 0) << "gradient off: stored only";
    EXPECT_EQ(box.gradientEndColor(), QColor(Qt::green));
    EXPECT_GT(paintsAfter([&] { box.setBackgroundColor(Qt::yellow); }), 0);

    for (const auto &change : std::initializer_list<std::function<void()>>{
             [&] { box.setSelected(true); }, [&] { box.setDrawsFullTitleBar(true); },
             [&] { box.setTitle(QStringLiteral("Info")); }, [&] { box.setTitleColor(Qt::black); },
             [&] { box.setBorderColor(Qt::darkGray); }})
        EXPECT_GT(paintsAfter(change), 0);
}

TEST(RoundedBox, DrawsTheGradientAndBorderOnlyAndSelectionChangesNothing)
{
    RoundedBox box;
    box.resize(100, 40);
    box.awakeFromNib();
    box.setTitle(QStringLiteral("Never drawn"));
    const QImage plain = test::renderControl(box);

    EXPECT_LT(qAlpha(plain.pixel(0, 0)), 80) << "the corner is rounded off";
    EXPECT_GT(qAlpha(plain.pixel(50, 0)), 150);
    // Rows 3 and 36 lie inside the border but not quite at the gradient's ends. Blue running from
    // 229 to 208 over 40 rows is about 227 and 210 there, which the tolerances allow for.
    const QColor top(plain.pixel(50, 3));
    const QColor bottom(plain.pixel(50, 36));
    EXPECT_NEAR(top.red(), 239, 3);
    EXPECT_NEAR(top.blue(), 228, 4);
    EXPECT_NEAR(bottom.red(), 226, 3);
    EXPECT_NEAR(bottom.blue(), 209, 4);
    EXPECT_LT(bottom.blue(), top.blue()) << "the start colour at the top";
    const QColor border(plain.pixel(50, 0));
    EXPECT_NEAR(border.red(), border.blue(), 12) << "the light grey border, not the green gradient";

    // Selected only after awakeFromNib(), which clears the flag; the other order would compare two
    // unselected boxes.
    box.setSelected(true);
    EXPECT_EQ(test::renderControl(box), plain);
    EXPECT_TRUE(plain.save(QDir::tempPath() + QStringLiteral("/tunelo-rounded-box.png")));
}

// Qt offers a press that a child ignores to its parent, so this window counts the clicks its
// children did not accept.
class ClickRecorder : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        event->accept();
    }
};

TEST(RoundedBox, ClickInsideEndsAtTheBox)
{
    ClickRecorder window;
    window.resize(300, 100);
    // The window owns both children and deletes them when it goes out of scope.
    auto *box = new RoundedBox(&window);
    box->setGeometry(10, 10, 100, 40);
    auto *plain = new QWidget(&window);
    plain->setGeometry(150, 10, 100, 40);
    window.show();

    QTest::mouseClick(plain, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // This is the control: it proves that ignored clicks do reach the window, so an unchanged
    // count after clicking the box means the box accepted the press.
    ASSERT_EQ(window.presses, 1) << "a plain child passes the click on";
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(window.presses, 1);
}

TEST(ImageDrawing, DrawsTheWholeImageAtThePointOverWhatIsBelowOrUpsideDown)
{
    // Two rows: opaque blue on top, half-transparent white below.
    QImage source(2, 2, QImage::Format_ARGB32);
    source.setPixel(0, 0, qRgba(0, 0, 255, 255));
    source.setPixel(1, 0, qRgba(0, 0, 255, 255));
    source.setPixel(0, 1, qRgba(255, 255, 255, 128));
    source.setPixel(1, 1, qRgba(255, 255, 255, 128));
    const QPixmap image = QPixmap::fromImage(source);

    for (bool flipped : {false, true}) {
        QImage canvas(8, 8, QImage::Format_ARGB32);
        canvas.fill(QColor(255, 0, 0));
        QPainter painter(&canvas);
        painter.setOpacity(0.25); // the image is drawn at full opacity regardless
        drawFlipped(&painter, image, flipped, QPointF(3, 4));
        painter.end();

        // The image covers columns 3 to 4 and rows 4 to 5. Its blue top row lands on row 4, or on
        // row 5 when flipped.
        const QColor blue(canvas.pixel(3, flipped ? 5 : 4));
        const QColor blended(canvas.pixel(4, flipped ? 4 : 5));
        EXPECT_EQ(blue, QColor(0, 0, 255)) << "flipped " << flipped;
        EXPECT_NEAR(blended.red(), 255, 1) << "flipped " << flipped;
        // White at alpha 128 over red gives green 255 * 128 / 255 = 128. If the painter's opacity
        // of 0.25 applied, it would be only about 32.
        EXPECT_NEAR(blended.green(), 128, 2) << "source-over on the red below, flipped " << flipped;
        EXPECT_EQ(QColor(canvas.pixel(2, 4)), QColor(255, 0, 0)) << "nothing outside the image";
        EXPECT_EQ(QColor(canvas.pixel(3, 6)), QColor(255, 0, 0));
    }
}

} // namespace
} // namespace tunelo
