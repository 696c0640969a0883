#include "TrackTableModel.h"

#include "PWDataManager.h"
#include "RecordKeys.h"
#include "StringFormat.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <optional>

namespace tunelo {

namespace {

struct Column {
    QString identifier;
    const char *title; // English text, translated when shown
};

// The button and image columns (the now-playing marker, the favourite mark, the download
// button) keep a blank or short header: their cells say what they are.
const std::vector<Column> &columns()
{
    static const std::vector<Column> table = {
        {key::Index, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "#")},
        {QStringLiteral("Playing"), ""},
        {key::Favorite, ""},
        {key::Name, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Name")},
        {key::Artist, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Artist")},
        {key::Album, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Album")},
        {key::Duration, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Time")},
        {key::Genre, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Genre")},
        {key::Hotness, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Hotness")},
        {key::Familiarity, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Familiarity")},
        {key::FoundDate, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Found Date")},
        {key::PlayCount, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Play Count")},
        {key::PlayDate, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Play Date")},
        {QStringLiteral("DL"), QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "DL")},
        {key::Progress, QT_TRANSLATE_NOOP("tunelo::TrackTableModel", "Progress")},
    };
    return table;
}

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
    case Value::Type::Date: {
        const QDateTime date = value.toDate();
        return date.isValid() ? QLocale().toString(date.toLocalTime(), QLocale::ShortFormat) : QString();
    }
    default:
        // Containers and live objects ("Progress") have no text of their own.
        return {};
    }
}

// One record's value under one sort key, prepared once so that the comparisons of a sort do
// not look up keys or build collation keys again.
struct SortValue {
    enum Rank { Absent, Number, Text, Date, Other };
    Rank rank = Absent;
    bool integral = false;
    qint64 integer = 0;
    double real = 0;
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
            if (integral && other.integral)
                return integer < other.integer ? -1 : (integer > other.integer ? 1 : 0);
            return real < other.real ? -1 : (real > other.real ? 1 : 0);
        case Text:
            return text->compare(*other.text);
        case Date:
            return date < other.date ? -1 : (other.date < date ? 1 : 0);
        default:
            return 0;
        }
    }
};

} // namespace

TrackTableModel::TrackTableModel(PWDataManager *manager, QObject *parent)
    : QAbstractTableModel(parent)
    , m_manager(manager)
{
}

const QStringList &TrackTableModel::columnIdentifiers()
{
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
        beginRemoveRows({}, newCount, oldCount - 1);
        m_items = std::move(items);
        m_rowCount = newCount;
        endRemoveRows();
    } else if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        m_items = std::move(items);
        m_rowCount = newCount;
        endInsertRows();
    } else {
        m_items = std::move(items);
    }
    if (m_rowCount > 0)
        emit dataChanged(index(0, 0), index(m_rowCount - 1, columnCount() - 1));
}

void TrackTableModel::resetRows()
{
    beginResetModel();
    m_items = m_manager ? m_manager->items() : ArrayPtr();
    m_rowCount = m_items ? int(m_items->size()) : 0;
    endResetModel();
}

int TrackTableModel::rowCount(const QModelIndex &parent) const
{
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
    if (identifier == key::Duration)
        return value ? timeString(text) : QString();
    if (identifier == key::Hotness || identifier == key::Familiarity)
        return text.isEmpty() ? QString() : text + u'%';
    if (identifier == key::Artist && text.isEmpty())
        return QCoreApplication::translate("tunelo::TrackTableModel", "Unknown Artist");
    if (identifier == key::Album && text.isEmpty())
        return QCoreApplication::translate("tunelo::TrackTableModel", "Unknown Album");
    if (identifier == key::Progress || identifier == key::Favorite)
        return {};
    return text;
}

QVariant TrackTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    const RecordPtr row = record(index.row());
    if (!row)
        return {};
    return cellText(*row, identifierAt(index.column()), index.row());
}

QVariant TrackTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= int(columns().size()))
        return {};
    const Column &column = columns().at(size_t(section));
    if (role == IdentifierRole)
        return column.identifier;
    if (role == Qt::DisplayRole)
        return *column.title ? tr(column.title) : QString();
    return {};
}

void TrackTableModel::sortRecords(Array &records, const QList<QPair<QString, bool>> &descriptors)
{
    if (records.size() < 2 || descriptors.isEmpty())
        return;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const qsizetype keyCount = descriptors.size();
    std::vector<SortValue> values;
    values.reserve(size_t(records.size() * keyCount));
    for (const Value &row : records) {
        const DictionaryPtr record = row.toDictionary();
        for (const auto &descriptor : descriptors)
            values.push_back(SortValue::of(record ? record->find(descriptor.first) : nullptr, collator));
    }
    std::vector<qsizetype> order(size_t(records.size()));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = qsizetype(i);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        for (qsizetype k = 0; k < keyCount; ++k) {
            const int result = values[size_t(a * keyCount + k)].compare(values[size_t(b * keyCount + k)]);
            if (result != 0)
                return descriptors.at(k).second ? result < 0 : result > 0;
        }
        return false;
    });
    std::vector<Value> sorted;
    sorted.reserve(order.size());
    for (qsizetype from : order)
        sorted.push_back(records.at(from));
    for (qsizetype i = 0; i < qsizetype(sorted.size()); ++i)
        records.replace(i, std::move(sorted[size_t(i)]));
}

Qt::ItemFlags TrackTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace tunelo
