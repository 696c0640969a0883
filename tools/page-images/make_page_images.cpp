// Draws the images of the information pages (backgrounds, boxes, the page menu's buttons) into
// resources/pages/. The pictures are ours and plain; run this again after changing one:
//   g++ -std=c++20 -fPIC make_page_images.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/make_page_images
//   QT_QPA_PLATFORM=offscreen /tmp/make_page_images resources/pages
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <functional>

namespace {

// Set once in main before the first picture; draw joins it with each file name.
QString outputFolder;

// Hands paint a painter and a rectangle covering the whole canvas, then writes the result at once.
// The ending of the name picks the format: .jpg gives a JPEG, anything else a PNG. The output
// folder has to exist, as saving an image creates no directories.
void draw(const QString &name, int width, int height, const std::function<void(QPainter &, QRectF)> &paint)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so whatever paint leaves untouched must be cleared
    // first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paint(painter, QRectF(0, 0, width, height));
    // Painting has to end before the pixels are converted or saved.
    painter.end();
    const QString path = QDir(outputFolder).filePath(name);
    // JPEG has no alpha channel, so the image is made opaque first; a .jpg picture should
    // therefore paint its whole canvas.
    if (name.endsWith(QLatin1String(".jpg")))
        image.convertToFormat(QImage::Format_RGB32).save(path, "JPG", 90);
    else
        image.save(path, "PNG");
}

// Sizes are in pixels, not points, so that text keeps its proportion to the fixed canvases
// whatever the screen's resolution.
QFont font(int pixels, int weight = QFont::Normal)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixels);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Squashes a round gradient into an ellipse that fills r. For shadow.png r is 657 by 22, so a
// circle of radius 328.5 is scaled to about 0.033 of its height. The width of r must not be zero,
// since it is a divisor.
void softShadow(QPainter &p, QRectF r, int alpha)
{
    QRadialGradient g(r.center(), r.width() / 2);
    g.setColorAt(0, QColor(0, 0, 0, alpha));
    g.setColorAt(1, QColor(0, 0, 0, 0));
    p.save();
    // Moving to the centre, scaling and moving back keeps the centre of r in place; scaling alone
    // would pull the shadow towards the top edge.
    p.translate(r.center());
    p.scale(1, r.height() / r.width());
    p.translate(-r.center());
    // A square as wide as r, centred on it; the scale above brings its height down to that of r.
    p.fillRect(QRectF(r.x(), r.center().y() - r.width() / 2, r.width(), r.width()), g);
    p.restore();
}

// The glyph of one page of the menu, in a 28-point box centred at (37, 24).
void menuGlyph(QPainter &p, const QString &page, const QColor &colour)
{
    p.save();
    // The offset is the centre (37, 24) less half the box, 14 each way, so the shapes below use
    // coordinates from 0 to 28.
    p.translate(23, 10);
    p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (page == QLatin1String("artist")) {
        p.drawEllipse(QRectF(9, 2, 10, 10));
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock, so this is
        // the upper half only. It spans y 14 to 23, although the rectangle reaches down to 32.
        p.drawArc(QRectF(3, 14, 22, 18), 0, 180 * 16);
    } else if (page == QLatin1String("album")) {
        p.drawEllipse(QRectF(2, 2, 24, 24));
        p.drawEllipse(QRectF(11, 11, 6, 6));
    } else if (page == QLatin1String("track")) {
        p.drawLine(QPointF(11, 4), QPointF(11, 21));
        p.drawLine(QPointF(11, 4), QPointF(22, 2));
        p.drawLine(QPointF(22, 2), QPointF(22, 18));
        // Set after the lines so that just the two note heads are filled.
        p.setBrush(colour);
        p.drawEllipse(QRectF(5, 19, 7, 6));
        p.drawEllipse(QRectF(16, 16, 7, 6));
    } else if (page == QLatin1String("images")) {
        p.drawRoundedRect(QRectF(2, 5, 24, 19), 2, 2);
        QPainterPath hill;
        hill.moveTo(4, 22);
        hill.lineTo(11, 13);
        hill.lineTo(16, 18);
        hill.lineTo(19, 15);
        hill.lineTo(24, 22);
        p.drawPath(hill);
        p.drawEllipse(QRectF(17, 8, 4, 4));
    } else if (page == QLatin1String("videos")) {
        p.drawRoundedRect(QRectF(2, 5, 24, 19), 3, 3);
        QPolygonF play({QPointF(11, 10), QPointF(19, 14.5), QPointF(11, 19)});
        p.setBrush(colour);
        p.drawPolygon(play);
    } else if (page == QLatin1String("blogs")) {
        p.drawLine(QPointF(5, 23), QPointF(21, 7));
        p.drawLine(QPointF(21, 7), QPointF(24, 10));
        p.drawLine(QPointF(24, 10), QPointF(8, 26));
        p.drawLine(QPointF(8, 26), QPointF(4, 27));
        p.drawLine(QPointF(4, 27), QPointF(5, 23));
    } else if (page == QLatin1String("news")) {
        p.drawRect(QRectF(3, 4, 22, 21));
        for (int y : {10, 15, 20})
            p.drawLine(QPointF(7, y), QPointF(21, y));
    } else {
        // Any name not matched above ends here, as "reviews" does. Ten corners, 36 degrees apart,
        // alternate between radius 12.5 and 5.5. The first is at -90 degrees, which is straight up
        // because y grows downwards: (14, 2.5).
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            const double radius = i % 2 ? 5.5 : 12.5;
            const double angle = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(14 + radius * std::cos(angle), 15 + radius * std::sin(angle));
        }
        p.drawPolygon(star);
    }
    p.restore();
}

// The page name serves three times: in the file name, to choose the glyph and, capitalised, as the
// label. "artist" with active set gives b_artist_active.png, labelled "Artist". The name must not
// be empty, because its first letter is indexed.
void menuButton(const QString &page, bool active)
{
    const QString name = QStringLiteral("b_") + page + (active ? QStringLiteral("_active.png") : QStringLiteral(".png"));
    draw(name, 74, 60, [&](QPainter &p, QRectF r) {
        const QColor colour = active ? QColor(255, 255, 255) : QColor(140, 150, 158);
        if (active) {
            // Shares its centre with the glyph's box, so the two must be moved together.
            QRadialGradient glow(QPointF(37, 24), 30);
            glow.setColorAt(0, QColor(120, 170, 205, 110));
            glow.setColorAt(1, QColor(120, 170, 205, 0));
            p.fillRect(r, glow);
        }
        menuGlyph(p, page, colour);
        p.setPen(colour);
        p.setFont(font(10, active ? QFont::DemiBold : QFont::Normal));
        QString label = page;
        label[0] = label[0].toUpper();
        // The label's band, y 42 to 56, lies below the glyph's box, which ends at y 38.
        p.drawText(QRectF(0, 42, 74, 14), Qt::AlignCenter, label);
    });
}

void roundedBox(const QString &name, int width, int height, double radius, QColor top, QColor bottom, QColor border)
{
    draw(name, width, height, [&](QPainter &p, QRectF r) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.setBrush(g);
        p.setPen(border);
        // Drawn one pixel inside the canvas, so that the outline, which straddles the rectangle's
        // edge, is not cut off.
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
    });
}

void glow(const QString &name, int size)
{
    draw(name, size, size, [&](QPainter &p, QRectF r) {
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, QColor(255, 255, 255, 90));
        // Two stops this close together make a visible diagonal edge: the white sheen thins to
        // alpha 20, then is gone within one hundredth of the way, and the rest darkens slowly to
        // the lower right corner.
        g.setColorAt(0.45, QColor(255, 255, 255, 20));
        g.setColorAt(0.46, QColor(255, 255, 255, 0));
        g.setColorAt(1, QColor(0, 0, 0, 40));
        p.fillRect(r, g);
        p.setPen(QColor(0, 0, 0, 60));
        p.drawRect(r.adjusted(0, 0, -1, -1));
    });
}

} // namespace

int main(int argc, char **argv)
{
    // Needed before any font is used. It also takes Qt's own options, such as -platform, out of
    // argv, which is why the argument count is checked afterwards.
    QGuiApplication application(argc, argv);
    if (argc < 2)
        return 2;
    outputFolder = QString::fromLocal8Bit(argv[1]);

    // Start and error pages.
    draw(QStringLiteral("splash-bg.jpg"), 1600, 1000, [](QPainter &p, QRectF r) {
        // The farthest corners are about 1063 pixels from the centre, within the radius of 1100,
        // so the colour still changes right up to them.
        QRadialGradient g(QPointF(800, 300), 1100);
        g.setColorAt(0, QColor(72, 142, 196));
        g.setColorAt(0.6, QColor(26, 78, 128));
        g.setColorAt(1, QColor(10, 34, 62));
        p.fillRect(r, g);
    });
    draw(QStringLiteral("logo.png"), 420, 110, [](QPainter &p, QRectF r) {
        p.setPen(QColor(0, 0, 0, 70));
        p.setFont(font(76, QFont::Bold));
        // The dark copy, shifted by 2 and 3 pixels, goes first so that the white text covers it
        // and leaves a shadow.
        p.drawText(r.translated(2, 3), Qt::AlignCenter, QStringLiteral("tunelo"));
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, QStringLiteral("tunelo"));
    });
    draw(QStringLiteral("shadow.png"), 697, 30, [](QPainter &p, QRectF r) { softShadow(p, r.adjusted(20, 4, -20, -4), 120); });
    roundedBox(QStringLiteral("search-box.png"), 697, 90, 14, QColor(255, 255, 255, 70), QColor(255, 255, 255, 35), QColor(255, 255, 255, 110));
    roundedBox(QStringLiteral("text-field.png"), 676, 70, 10, QColor(236, 236, 236), QColor(255, 255, 255), QColor(150, 150, 150));
    draw(QStringLiteral("warning.png"), 128, 116, [](QPainter &p, QRectF) {
        QPolygonF triangle({QPointF(64, 6), QPointF(122, 110), QPointF(6, 110)});
        p.setPen(QPen(QColor(255, 255, 255, 230), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawPolygon(triangle);
        p.setPen(Qt::white);
        p.setFont(font(64, QFont::Bold));
        // The rectangle's middle is at y 70, below the canvas's middle at 58, which puts the mark
        // in the wide part of the triangle.
        p.drawText(QRectF(0, 30, 128, 80), Qt::AlignCenter, QStringLiteral("!"));
    });

    // The grey pages.
    draw(QStringLiteral("bg.png"), 8, 8, [](QPainter &p, QRectF r) { p.fillRect(r, QColor(0xe8, 0xe9, 0xea)); });
    draw(QStringLiteral("light.png"), 1200, 500, [](QPainter &p, QRectF r) {
        QRadialGradient g(QPointF(600, 0), 600);
        g.setColorAt(0, QColor(255, 255, 255, 200));
        g.setColorAt(1, QColor(255, 255, 255, 0));
        p.save();
        // Turns the 600-pixel radius into 500 downwards, so the light fades out exactly at the
        // lower edge. The fill below is 600 high for the same reason.
        p.scale(1, 500.0 / 600.0);
        p.fillRect(QRectF(0, 0, 1200, 600), g);
        p.restore();
        (void)r;
    });
    // Each row is the same, so copies stacked vertically join without a seam.
    draw(QStringLiteral("menu-bar.png"), 74, 8, [](QPainter &p, QRectF r) {
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, QColor(38, 44, 50));
        g.setColorAt(0.95, QColor(56, 64, 72));
        g.setColorAt(1, QColor(20, 24, 28));
        p.fillRect(r, g);
    });
    // Opaque up to 0.93 of 79, about x 73, which is nearly the 74-pixel width of the menu's
    // buttons; the last few pixels fade out. Two rows at the top and bottom stay transparent.
    draw(QStringLiteral("underlight.png"), 79, 60, [](QPainter &p, QRectF r) {
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, QColor(80, 124, 156));
        g.setColorAt(0.93, QColor(102, 150, 184));
        g.setColorAt(1, QColor(102, 150, 184, 0));
        p.fillRect(r.adjusted(0, 2, 0, -2), g);
    });
    // Each name must have its branch in menuGlyph, or it gets the star. Eight names give sixteen
    // files.
    for (const char *page : {"artist", "album", "track", "images", "videos", "blogs", "news", "reviews"}) {
        menuButton(QString::fromLatin1(page), false);
        menuButton(QString::fromLatin1(page), true);
    }
    draw(QStringLiteral("rss-box-bg.png"), 8, 8, [](QPainter &p, QRectF r) { p.fillRect(r, QColor(255, 255, 255, 215)); });
    glow(QStringLiteral("glow.png"), 295);
    glow(QStringLiteral("glow-small.png"), 91);
    draw(QStringLiteral("similar-shadow.png"), 134, 7, [](QPainter &p, QRectF r) { softShadow(p, r, 110); });
    draw(QStringLiteral("arrow.png"), 18, 18, [](QPainter &p, QRectF) {
        p.setBrush(QColor(121, 121, 121));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(1, 1, 16, 16));
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(7, 5), QPointF(13, 9), QPointF(7, 13)}));
    });
    // The inner lambda may capture by reference because draw calls it before returning.
    const auto nanoLabel = [](const QString &name, const QString &text) {
        draw(name, 70, 12, [&](QPainter &p, QRectF r) {
            p.setPen(QColor(107, 107, 107));
            p.setFont(font(9, QFont::Bold));
            p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, text);
        });
    };
    nanoLabel(QStringLiteral("fam-nano.png"), QStringLiteral("FAMILIARITY"));
    nanoLabel(QStringLiteral("hot-nano.png"), QStringLiteral("HOTNESS"));
    // This bar and the two below share size and corner radius, so they coincide when laid over
    // each other; change them together.
    roundedBox(QStringLiteral("percentImage.png"), 120, 12, 5, QColor(214, 216, 218), QColor(236, 237, 238), QColor(170, 172, 175));
    roundedBox(QStringLiteral("percentImage_back-familiarity.png"), 120, 12, 5, QColor(130, 170, 200), QColor(85, 128, 160), QColor(70, 110, 140));
    roundedBox(QStringLiteral("percentImage_back-hotness.png"), 120, 12, 5, QColor(232, 150, 100), QColor(205, 100, 60), QColor(180, 85, 50));
    draw(QStringLiteral("coverart-base.png"), 195, 191, [](QPainter &p, QRectF r) {
        p.setBrush(QColor(30, 30, 30));
        p.setPen(QColor(10, 10, 10));
        p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 6, 6);
        p.setBrush(QColor(60, 60, 60));
        // Reaches x 230 on a canvas 195 wide, so the disc is cut off at the right edge.
        p.drawEllipse(QRectF(120, 40, 110, 110));
    });
    draw(QStringLiteral("coverart-shadow.png"), 318, 35, [](QPainter &p, QRectF r) { softShadow(p, r, 130); });
    draw(QStringLiteral("no-photo.png"), 295, 295, [](QPainter &p, QRectF r) {
        p.fillRect(r, QColor(205, 208, 211));
        p.setBrush(QColor(178, 182, 186));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(105, 70, 85, 85));
        // The upper half of an ellipse, closed by a straight line at y 250: shoulders beginning 10
        // pixels below the head.
        p.drawChord(QRectF(62, 165, 171, 170), 0, 180 * 16);
    });
    // The album cover shown when the song information names none: a plain disc in its sleeve.
    draw(QStringLiteral("no-cover-big.png"), 300, 300, [](QPainter &p, QRectF r) {
        QLinearGradient sleeve(r.topLeft(), r.bottomRight());
        sleeve.setColorAt(0, QColor(214, 217, 220));
        sleeve.setColorAt(1, QColor(186, 190, 194));
        p.fillRect(r, sleeve);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(70, 74, 78));
        p.drawEllipse(QRectF(45, 45, 210, 210));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(96, 100, 104), 1.5));
        // Each ring moves in by 12 on every side and so shrinks by 24, which keeps the centre at
        // (150, 150). The last starts at 110 and is 80 wide, still outside the 60-wide label drawn
        // next.
        for (int ring = 0; ring < 5; ++ring)
            p.drawEllipse(QRectF(62 + ring * 12, 62 + ring * 12, 176 - ring * 24, 176 - ring * 24));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 204, 208));
        p.drawEllipse(QRectF(120, 120, 60, 60));
        // The hole is painted in the disc's colour, not cut out, so it must follow the label.
        p.setBrush(QColor(70, 74, 78));
        p.drawEllipse(QRectF(145, 145, 10, 10));
    });
    draw(QStringLiteral("right-corner.png"), 278, 162, [](QPainter &p, QRectF) {
        p.setBrush(QColor(0, 0, 0, 35));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(228, 15), QPointF(278, 15), QPointF(278, 65)}));
    });
    draw(QStringLiteral("left-corner.png"), 282, 230, [](QPainter &p, QRectF) {
        p.setBrush(QColor(0, 0, 0, 35));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(0, 160), QPointF(0, 205), QPointF(45, 205)}));
    });
    draw(QStringLiteral("track-row.png"), 776, 37, [](QPainter &p, QRectF r) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, QColor(250, 250, 250, 200));
        g.setColorAt(1, QColor(238, 239, 240, 200));
        // Leaves the bottom pixel row free for the separator; at y 36.5, the middle of that row,
        // the line fills it sharply instead of blurring over two.
        p.fillRect(r.adjusted(0, 0, 0, -1), g);
        p.setPen(QColor(210, 212, 214));
        p.drawLine(QPointF(0, 36.5), QPointF(776, 36.5));
    });
    draw(QStringLiteral("w_loupe.png"), 14, 14, [](QPainter &p, QRectF) {
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(QRectF(1.5, 1.5, 8, 8));
        // Starts at the circle's lower right rim, and its round end stays within the 14-pixel
        // canvas.
        p.drawLine(QPointF(8.5, 8.5), QPointF(12.5, 12.5));
    });
    draw(QStringLiteral("no-video-thumbnail.png"), 120, 90, [](QPainter &p, QRectF r) {
        p.fillRect(r, QColor(50, 54, 58));
        p.setBrush(QColor(255, 255, 255, 160));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(50, 30), QPointF(76, 45), QPointF(50, 60)}));
    });
    return 0;
}
