/*
 * Serves one list of names to Qt views as a flat model. setNames grows or shrinks the list at its
 * tail, then reports the rows as changed. The "Unknown" substitutes and the header text are made
 * when a view asks, from the stored names and the kind.
 */
#include "BrowserListModel.h"

#include "RecordKeys.h"
#include "TrackTableModel.h"

namespace tunelo {

BrowserListModel::BrowserListModel(Kind kind, QObject *parent)
    : QAbstractListModel(parent)
    , m_kind(kind)
{
}

void BrowserListModel::setNames(const QStringList &names)
{
    const int oldCount = int(m_names.size());
    const int newCount = int(names.size());
    if (newCount < oldCount) {
        // Both ends count: going from 5 names to 3 removes rows 3 to 4.
        beginRemoveRows({}, newCount, oldCount - 1);
        m_names = names;
        endRemoveRows();
    } else if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        m_names = names;
        endInsertRows();
    } else {
        m_names = names;
    }
    // The signals above cover only the tail, yet rows that stayed may hold other names now. An
    // empty list has no last row to report.
    if (newCount > 0)
        emit dataChanged(index(0), index(newCount - 1));
}

int BrowserListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and rows here have no children.
    return parent.isValid() ? 0 : int(m_names.size());
}

QVariant BrowserListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section != 0)
        return {};
    if (role == TrackTableModel::IdentifierRole)
        return m_kind == Artists ? key::Artist : key::Album;
    if (role == Qt::DisplayRole)
        return m_kind == Artists ? tr("Artist") : tr("Album");
    return {};
}

QVariant BrowserListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_names.size())
        return {};
    const QString &name = m_names.at(index.row());
    if (role == NameRole)
        return name;
    if (role != Qt::DisplayRole)
        return {};
    if (!name.isEmpty())
        return name;
    return m_kind == Artists ? tr("Unknown Artist") : tr("Unknown Album");
}

Qt::ItemFlags BrowserListModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace tunelo
