#pragma once

#include <QColor>
#include <QString>
#include <QVariant>

namespace tunelo {

// The pasteboard type of rows dragged out of the tracks table: a keyed archive of the index set
// of their positions in the manager's rows at the moment of the drag. Only this program writes
// and reads it (the tracks table itself, and the playlist entries of the source list).
inline const QString TableViewDataType = QStringLiteral("application/x-tunelo-tableviewdatatype");

// What kind of cell a column of the tracks table has; its look is chosen by kind.
enum class TrackCellKind { Text, Button, Image, Progress };

// The row images a cell can show.
enum class TrackCellImage { None, Abort, Download, AddFavorite, RemoveFavorite, Speaker };

// One cell of the tracks table as it is about to be drawn: its value, then the look that the
// manager gives it for its row.
struct TrackTableCell {
    TrackCellKind kind = TrackCellKind::Text;
    QVariant objectValue;
    // Text cells only.
    QColor textColor = Qt::black;
    // Button cells: a disabled cell takes no click; a transparent one is not drawn at all.
    bool enabled = true;
    bool transparent = false;
    TrackCellImage image = TrackCellImage::None;
};

// How a drop relates to the row it names.
enum class TableDropOperation { On, Above };

} // namespace tunelo
