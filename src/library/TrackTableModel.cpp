/*
 * Feeds a Qt table view with track records, one row per record, with the columns described by a
 * single static table. The model holds an array and a row count, which change together in reload()
 * and resetRows(); nothing appears until one of them has run. For drawing, data() picks the part a
 * role needs out of cell(), which asks the manager for the value and then for the look. Edits,
 * drags and drops are turned into rows and identifiers and passed to the manager, which decides on
 * them. Sorting stands apart: a static function that reorders an array it is given and touches no
 * model state.
 */
#include "TrackTableModel.h"

#include "PWDataManager.h"
#include "PWProgressCell.h"
#include "RecordKeys.h"
#include "StringFormat.h"

#include <QBrush>
#include <QMimeData>
#include <QTableView>

#include <QCollator>
#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <optional>

namespace tunelo {

namespace {

// What is fixed about a column, whatever record it shows. The editable flag is only the first
// condition for editing: flags() also asks the manager about the particular row.
struct Column {
    QString identifier;
    const char *title; // English text, translated when shown
    TrackCellKind kind;
    bool editable;
    bool sortable;
};

constexpr TrackCellKind PlainText = TrackCellKind::Text;

// The button and image columns (the favourite mark, the now-playing marker, the download
// button) keep a blank or short header: their cells say what they are. The two narrow ones sit
// between "Index" and "Name", whose header bands reach over them: the favourite mark's blank
// header shows the band of "Index", and the band of "Name", drawn after the marker's, covers it. The names of a song can
// be edited in place; the rest comes from the web service, the file or playback. The marker,
// the download button and the progress have nothing to sort by.
const std::vector<Column> &columns()
{
    // The order here is the model's column order, so moving an entry changes the column numbers
    // that columnForIdentifier() and identifierAt() give. QT_TRANSLATE_NOOP only marks a title for
    // the translation tools; headerData() does the translating, and the context written here has
    // to stay the class's full name for tr() to find it.
    static const std::vector<Column> table = {
        {key::Index, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "#"), PlainText, false, true},
        {key::Favorite, "", TrackCellKind::Button, false, true},
        {QStringLiteral("Playing"), "", TrackCellKind::Image, false, false},
        {key::Name, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Name"), PlainText, true, true},
        {key::Artist, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Artist"), PlainText, true, true},
        {key::Album, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Album"), PlainText, true, true},
        {key::Duration, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Time"), PlainText, false, true},
        {key::Genre, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Genre"), PlainText, true, true},
        {key::Hotness, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Hotness"), PlainText, false, true},
        {key::Familiarity, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Familiarity"), PlainText, false, true},
        {key::FoundDate, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Found Date"), PlainText, false, true},
        {key::PlayCount, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Play Count"), PlainText, false, true},
        {key::PlayDate, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Play Date"), PlainText, false, true},
        {QStringLiteral("DL"), QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "DL"), TrackCellKind::Button, false, false},
        {key::Progress, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Progress"), TrackCellKind::Progress, false,
         false},
    };
    return table;
}

const Column *columnNamed(const QString &identifier)
{
    for (const Column &column : columns())
        if (column.identifier == identifier)
            return &column;
    return nullptr;
}

// Booleans become "1" or "0", and a real number takes QString::number's default of six significant
// digits, so 0.123456789 reads "0.123457".
QString valueText(const Value &value)
{
    switch (value.type()) {
    case Value::Type::String:
        return value.toString();
    case Value::Type::Integer:
        return QString::number(value.toInteger());
    case Value::Type::Real:
        return QString::number(value.toReal());
    case Value::Type::Boolean:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case Value::Type::Date:
        return dateText(value.toDate());
    default:
        // Containers and live objects ("Progress") have no text of their own.
        return {};
    }
}

// One record's value under one sort key, prepared once so that the comparisons of a sort do
// not look up keys or build collation keys again.
struct SortValue {
    // The declaration order is the sort order between values of different types, because compare()
    // tests ranks with <. Reordering these names changes how mixed columns sort.
    enum Rank { Absent, Number, Text, Date, Other };
    Rank rank = Absent;
    bool integral = false;
    qint64 integer = 0;
    double real = 0;
    // Optional because a QCollatorSortKey cannot be default-constructed; it is filled only for the
    // Text rank.
    std::optional<QCollatorSortKey> text;
    QDateTime date;

    static SortValue of(const Value *value, const QCollator &collator)
    {
        SortValue sortValue;
        if (!value)
            return sortValue;
        switch (value->type()) {
        case Value::Type::Integer:
        case Value::Type::Boolean:
            // Whole numbers fill both fields: the integer for comparing with another whole number,
            // the real for comparing with a Real. A Boolean takes the same path and so sorts among
            // the numbers.
            sortValue.rank = Number;
            sortValue.integral = true;
            sortValue.integer = value->toInteger();
            sortValue.real = value->toReal();
            break;
        case Value::Type::Real:
            sortValue.rank = Number;
            sortValue.real = value->toReal();
            break;
        case Value::Type::String:
            sortValue.rank = Text;
            sortValue.text = collator.sortKey(value->toString());
            break;
        case Value::Type::Date:
            sortValue.rank = Date;
            sortValue.date = value->toDate();
            break;
        default:
            sortValue.rank = Other;
            break;
        }
        return sortValue;
    }

    int compare(const SortValue &other) const
    {
        if (rank != other.rank)
            return rank < other.rank ? -1 : 1;
        switch (rank) {
        case Number:
            // Two whole numbers are compared as integers because a double cannot tell all 64-bit
            // values apart: 9007199254740993 and 9007199254740992 would come out equal. A mixed
            // pair uses the reals, so 3 against 3.5 gives -1.
            if (integral && other.integral)
                return integer < other.integer ? -1 : (integer > other.integer ? 1 : 0);
            return real < other.real ? -1 : (real > other.real ? 1 : 0);
        case Text:
            // Both keys are present here: the ranks are equal, and of() fills the key whenever it
            // sets Text.
            return text->compare(*other.text);
        case Date:
            return date < other.date ? -1 : (other.date < date ? 1 : 0);
        default:
            // Two absent values, or two of the Other rank, count as equal, which leaves the
            // decision to the next sort key or to the rows' earlier order.
            return 0;
        }
    }
};

} // namespace

// The manager may be null, in which case the model stays empty. It is held as a plain pointer and
// not deleted here, so it has to outlive the model's use of it.
TrackTableModel::TrackTableModel(PWDataManager *manager, QObject *parent)
    : QAbstractTableModel(parent)
    , m_manager(manager)
{
}

const QStringList &TrackTableModel::columnIdentifiers()
{
    // Built once, on the first call, by walking columns() in order, so position i here is also
    // position i there.
    static const QStringList identifiers = [] {
        QStringList list;
        for (const Column &column : columns())
            list.append(column.identifier);
        return list;
    }();
    return identifiers;
}

int TrackTableModel::columnForIdentifier(const QString &identifier)
{
    return int(columnIdentifiers().indexOf(identifier));
}

QString TrackTableModel::identifierAt(int column) const
{
    return column >= 0 && column < columnIdentifiers().size() ? columnIdentifiers().at(column) : QString();
}

RecordPtr TrackTableModel::record(int row) const
{
    // Both limits are needed. If the view was told of 10 rows and the array has since shrunk to 7,
    // row 8 passes the first limit and is stopped by the second; if the array grew to 12, row 11
    // is stopped by the first, as the view does not know it yet.
    if (!m_items || row < 0 || row >= m_rowCount || row >= m_items->size())
        return {};
    return m_items->dictionaryAt(row);
}

void TrackTableModel::reload()
{
    ArrayPtr items = m_manager ? m_manager->items() : ArrayPtr();
    const int newCount = items ? int(items->size()) : 0;
    const int oldCount = m_rowCount;
    // Only the tail is added or taken away, so that the rows before it (and a selection among
    // them) stay where they are.
    if (newCount < oldCount) {
        // Going from 10 rows to 7 announces the removal of rows 7 to 9. The announcement has to
        // precede the change of m_rowCount, since views still look at the old rows while handling
        // it.
        beginRemoveRows({}, newCount, oldCount - 1);
        m_items = std::move(items);
        m_rowCount = newCount;
        endRemoveRows();
    } else if (newCount > oldCount) {
        // The mirror case: going from 7 rows to 10 announces rows 7 to 9 as new before the count
        // grows.
        beginInsertRows({}, oldCount, newCount - 1);
        m_items = std::move(items);
        m_rowCount = newCount;
        endInsertRows();
    } else {
        // With equal counts no row comes or goes, so swapping the array is enough; the signal
        // below makes the view read the cells again.
        m_items = std::move(items);
    }
    // Every cell is announced, as any kept row may now show another record. Without rows there is
    // no valid corner index to name, hence the test.
    if (m_rowCount > 0)
        emit dataChanged(index(0, 0), index(m_rowCount - 1, columnCount() - 1));
}

void TrackTableModel::resetRows()
{
    // A reset invalidates the persistent indexes that views and selections hold, unlike reload(),
    // which keeps those of the surviving rows. The array and the count both change between the
    // begin and end calls.
    beginResetModel();
    m_items = m_manager ? m_manager->items() : ArrayPtr();
    m_rowCount = m_items ? int(m_items->size()) : 0;
    endResetModel();
}

int TrackTableModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent must report zero rows; columnCount()
    // follows the same rule.
    return parent.isValid() ? 0 : m_rowCount;
}

int TrackTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columns().size());
}

QString TrackTableModel::cellText(const Record &record, const QString &identifier, int row)
{
    // The "Index" cell numbers the rows from the top, whatever the record's "Index" holds, so a
    // table sorted by another column still reads 1, 2, 3.
    if (identifier == key::Index)
        return QString::number(row + 1);
    const Value *value = record.find(identifier);
    const QString text = value ? valueText(*value) : QString();
    // Duration is formatted from the value itself, not from its plain text, and a record without
    // one shows an empty cell.
    if (identifier == key::Duration)
        return value ? durationString(*value) : QString();
    // A stored 57 reads "57%"; a missing value stays blank and does not become a lone percent
    // sign.
    if (identifier == key::Hotness || identifier == key::Familiarity)
        return text.isEmpty() ? QString() : text + u'%';
    // Covers a missing key and a stored empty string alike, and the album below does the same.
    if (identifier == key::Artist && text.isEmpty())
        return QCoreApplication::translate("tunelo::TrackTableModel", "Unknown Artist");
    if (identifier == key::Album && text.isEmpty())
        return QCoreApplication::translate("tunelo::TrackTableModel", "Unknown Album");
    // These cells are drawn as a bar and a button; without this, a favourite stored as a Boolean
    // would read "1" or "0".
    if (identifier == key::Progress || identifier == key::Favorite)
        return {};
    return text;
}

TrackCellKind TrackTableModel::kindOf(const QString &identifier)
{
    const Column *column = columnNamed(identifier);
    // An identifier outside the table counts as text, and the two functions below treat it as
    // neither editable nor sortable.
    return column ? column->kind : TrackCellKind::Text;
}

bool TrackTableModel::isEditable(const QString &identifier)
{
    const Column *column = columnNamed(identifier);
    return column && column->editable;
}

bool TrackTableModel::isSortable(const QString &identifier)
{
    const Column *column = columnNamed(identifier);
    return column && column->sortable;
}

QTableView *TrackTableModel::table() const
{
    return m_manager ? m_manager->playlistsTableView() : nullptr;
}

TrackTableCell TrackTableModel::cell(const QModelIndex &index) const
{
    TrackTableCell cell;
    if (!index.isValid() || !m_manager)
        return cell;
    const QString identifier = identifierAt(index.column());
    // The kind and the value are filled in before the manager is asked for the look, so that call
    // receives a cell that already has both. This whole method runs again for several roles of one
    // painted cell, so the two manager calls are made often.
    cell.kind = kindOf(identifier);
    cell.objectValue = m_manager->tableViewObjectValue(table(), identifier, index.row());
    m_manager->tableViewWillDisplayCell(table(), cell, identifier, index.row());
    return cell;
}

QIcon TrackTableModel::image(TrackCellImage image) const
{
    if (!m_manager)
        return {};
    switch (image) {
    case TrackCellImage::Abort:
        return m_manager->abortTemplate();
    case TrackCellImage::Download:
        return m_manager->downloadTemplate();
    case TrackCellImage::AddFavorite:
        return m_manager->addFavoriteTemplate();
    case TrackCellImage::RemoveFavorite:
        return m_manager->removeFavoriteTemplate();
    case TrackCellImage::Speaker:
        return m_manager->speakerTemplate();
    case TrackCellImage::None:
        break;
    }
    // Reached for None. The switch has no default, which lets compilers warn when a new image is
    // added without a case.
    return {};
}

QVariant TrackTableModel::data(const QModelIndex &index, int role) const
{
    // The row is checked against the current array first, so the manager is not asked about a row
    // that has no record.
    if (!index.isValid() || !record(index.row()))
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        const TrackTableCell shown = cell(index);
        // Button, image and progress cells give no display text; otherwise the view could paint
        // their raw value beside the picture.
        return shown.kind == TrackCellKind::Text ? shown.objectValue : QVariant();
    }
    case Qt::EditRole: {
        // The editor starts from the stored name, not from the "Unknown Artist" shown for none.
        const Value *value = record(index.row())->find(identifierAt(index.column()));
        // A missing or non-string value opens the editor on an empty string.
        return value && value->isString() ? value->toString() : QString();
    }
    case Qt::ForegroundRole: {
        const TrackTableCell shown = cell(index);
        return shown.kind == TrackCellKind::Text ? QVariant(QBrush(shown.textColor)) : QVariant();
    }
    case Qt::DecorationRole: {
        const TrackTableCell shown = cell(index);
        // A transparent cell draws no icon even when it names an image.
        if (shown.transparent || shown.image == TrackCellImage::None)
            return {};
        return image(shown.image);
    }
    case PWProgressCell::ProgressRole: {
        // What the "Progress" column's cell draws: the row's download progress indicator.
        const TrackTableCell shown = cell(index);
        return shown.kind == TrackCellKind::Progress ? shown.objectValue : QVariant();
    }
    case Qt::TextAlignmentRole:
        // Text cells return nothing, which leaves their alignment to the view; the other kinds are
        // centred.
        return kindOf(identifierAt(index.column())) == TrackCellKind::Text
            ? QVariant()
            : QVariant(int(Qt::AlignCenter));
    default:
        return {};
    }
}

bool TrackTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Calling flags() here puts the question of editability to the manager again when the edit is
    // committed, not only when the editor opened.
    if (role != Qt::EditRole || !index.isValid() || !m_manager || !(flags(index) & Qt::ItemIsEditable))
        return false;
    m_manager->tableViewSetObjectValue(table(), value, identifierAt(index.column()), index.row());
    return true;
}

QVariant TrackTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= int(columns().size()))
        return {};
    const Column &column = columns().at(size_t(section));
    if (role == IdentifierRole)
        return column.identifier;
    // Tests the title's first character: a column with an empty title gets an empty header without
    // a translation lookup.
    if (role == Qt::DisplayRole)
        return *column.title ? tr(column.title) : QString();
    return {};
}

void TrackTableModel::sortRecords(Array &records, const QList<QPair<QString, bool>> &descriptors)
{
    if (records.size() < 2 || descriptors.isEmpty())
        return;
    QCollator collator;
    // Has to be set before the first sort key is made, because each key is built with the
    // collator's settings at that moment.
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const qsizetype keyCount = descriptors.size();
    std::vector<SortValue> values;
    // One flat list, row after row: the value of row a under key k sits at a * keyCount + k. With
    // two keys, row 2's second value is at 2 * 2 + 1 = 5.
    values.reserve(size_t(records.size() * keyCount));
    for (const Value &row : records) {
        const DictionaryPtr record = row.toDictionary();
        // A row that yields no dictionary is treated as lacking every key, and still adds one
        // entry per key, so the index arithmetic holds.
        for (const auto &descriptor : descriptors)
            values.push_back(SortValue::of(record ? record->find(descriptor.first) : nullptr, collator));
    }
    // The sort moves row numbers, not records, so the prepared values stay where the arithmetic
    // expects them.
    std::vector<qsizetype> order(size_t(records.size()));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = qsizetype(i);
    // A stable sort is what keeps rows that tie under every key in their earlier order.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        for (qsizetype k = 0; k < keyCount; ++k) {
            const int result = values[size_t(a * keyCount + k)].compare(values[size_t(b * keyCount + k)]);
            // The first key that differs decides. Descending order flips the test and not the
            // finished list, so ties keep their order there too. For play counts 3 and 9 the
            // comparison gives -1: ascending puts 3 first, while descending finds -1 > 0 false and
            // puts 9 first.
            if (result != 0)
                return descriptors.at(k).second ? result < 0 : result > 0;
        }
        // Equal rows must answer false in both directions, as the standard sort requires of its
        // comparison.
        return false;
    });
    // The records are gathered in a second list before being written back, since writing straight
    // into the array would overwrite some not yet read. An order of 2, 0, 1 means the first place
    // takes the old third record.
    std::vector<Value> sorted;
    sorted.reserve(order.size());
    for (qsizetype from : order)
        sorted.push_back(records.at(from));
    for (qsizetype i = 0; i < qsizetype(sorted.size()); ++i)
        records.replace(i, std::move(sorted[size_t(i)]));
}

Qt::ItemFlags TrackTableModel::flags(const QModelIndex &index) const
{
    // Rows are dropped between rows or after the last one; a drop onto a row becomes a drop
    // above it.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    const QString identifier = identifierAt(index.column());
    // The column's own flag is tested first, so the manager is asked only about columns that can
    // be edited at all.
    if (isEditable(identifier) && m_manager
        && m_manager->tableViewShouldEditTableColumn(table(), identifier, index.row()))
        flags |= Qt::ItemIsEditable;
    return flags;
}

QStringList TrackTableModel::mimeTypes() const
{
    return {TableViewDataType};
}

QMimeData *TrackTableModel::mimeData(const QModelIndexList &indexes) const
{
    // A selection may hold several cells of one row; collecting row numbers in a set leaves each
    // dragged row once.
    IndexSet rows;
    for (const QModelIndex &index : indexes)
        if (index.isValid())
            rows.insert(index.row());
    if (rows.empty() || !m_manager)
        return nullptr;
    auto pasteboard = std::make_unique<QMimeData>();
    // When the manager refuses, the null result means no drag starts, and the unique pointer frees
    // the unused data. On success, release() hands ownership to the caller.
    if (!m_manager->tableViewWriteRowsWithIndexes(table(), rows, pasteboard.get()))
        return nullptr;
    return pasteboard.release();
}

Qt::DropActions TrackTableModel::supportedDragActions() const
{
    // Offers both actions; which one a given drop may use is narrowed by the manager's answer in
    // canDropMimeData() and dropMimeData().
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions TrackTableModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

std::pair<int, TableDropOperation> TrackTableModel::dropTarget(int row, const QModelIndex &parent) const
{
    if (parent.isValid())
        return {parent.row(), TableDropOperation::On};
    // Qt passes row -1 when the drop lies on no row. With 12 rows, that becomes above row 12,
    // which is after the last one, while a drop between rows 2 and 3 arrives as above row 3.
    return {row < 0 ? m_rowCount : row, TableDropOperation::Above};
}

bool TrackTableModel::canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                                      const QModelIndex &parent) const
{
    if (!m_manager)
        return false;
    auto [target, operation] = dropTarget(row, parent);
    const Qt::DropActions allowed = m_manager->tableViewValidateDrop(table(), data, target, operation);
    return allowed.testFlag(action);
}

bool TrackTableModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                                   const QModelIndex &parent)
{
    if (!m_manager)
        return false;
    auto [target, operation] = dropTarget(row, parent);
    // Validation is repeated at the drop itself, for the same target that is then handed to the
    // accepting call, and an action outside the allowed set ends the drop before anything is
    // changed.
    if (!m_manager->tableViewValidateDrop(table(), data, target, operation).testFlag(action))
        return false;
    return m_manager->tableViewAcceptDrop(table(), data, target, operation);
}

} // namespace tunelo
