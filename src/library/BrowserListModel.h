#pragma once

#include <QAbstractListModel>
#include <QStringList>

namespace tunelo {

// The rows of one browser list, the artists or the albums: row 0 is the "All" row, then the
// names. An empty name is a row of its own and shows as "Unknown Artist" or "Unknown Album".
class BrowserListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Kind { Artists, Albums };
    // The name itself, without the "Unknown" substitute.
    static constexpr int NameRole = Qt::UserRole + 1;

    explicit BrowserListModel(Kind kind, QObject *parent = nullptr);

    Kind kind() const { return m_kind; }
    QStringList names() const { return m_names; }
    // Takes new rows. Rows that exist before and after keep their positions, so the list's
    // selection stays on the same row number, as a table view's reload does.
    void setNames(const QStringList &names);

    int rowCount(const QModelIndex &parent = {}) const override;
    // The list's one column: "Artist" or "Album", the title and (under the tracks table's
    // identifier role) the identifier its header is drawn by.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    Kind m_kind;
    QStringList m_names;
};

} // namespace tunelo
