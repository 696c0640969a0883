#pragma once

#include "ChildNode.h"
#include "SourceListModel.h"
#include "TreeAdditionObj.h"

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QTreeView>

#include <climits>


namespace tunelo {

class ImageAndTextCell;
class SeparatorCell;
class SourceListHost;

// The source list of the main window: its tree of nodes, the outline view that shows it, the
// rules of its rows and the switch of the right-hand pane by the selected entry. The main
// window's controller owns one and forwards the source-list operations to it.
//
// The selection of the tree (the platform's tree controller selection) is kept here, not in the
// view: building the tree selects groups, which the view refuses to select for the listener.
class PWSourceListController : public QObject, public SourceListOutlineDelegate {
    Q_OBJECT
public:
    // categoryOfSelectedNode with nothing selected.
    static constexpr int NotFound = INT_MAX;

    explicit PWSourceListController(SourceListHost &host, QObject *parent = nullptr);
    ~PWSourceListController() override;

    // Shows the tree in the layout's view and takes over its model, cells and selection.
    void setOutlineView(QTreeView *outlineView);
    QTreeView *outlineView() const { return m_outlineView; }
    SourceListModel *treeController() const { return m_treeController; }

    NodeList contents() const { return m_treeController->contents(); }
    void setContents(const NodeList &contents);

    // --- Building and growing the tree
    void populateOutlineContents();
    void addSeparatorItem();
    void addRecentSection();
    void addLibrarySection();
    void addPlaylistsSection();
    void addFolder(const QString &title);
    void performAddFolder(const TreeAdditionObj &addition);
    void addChild(const QString &url, const QString &name, bool selectParent);
    void performAddChild(const TreeAdditionObj &addition);
    void selectParentFromSelection();

    // --- The tree controller: insertion selects the inserted node; removing a selected node
    // selects the node that takes its place, when there is one.
    void insertNode(const IndexPath &path, const NodePtr &node);
    void removeNode(const NodePtr &node);
    NodeList selectedNodes() const { return m_selection; }
    QList<IndexPath> selectionIndexPaths() const;
    bool setSelectionIndexPath(const IndexPath &path);
    void setSelectedNodes(const NodeList &nodes);

    // --- Rows
    int categoryOfNode(const NodePtr &node) const;
    int categoryOfSelectedNode() const;
    bool isSeparator(const NodePtr &node) const;
    // A group is a node that is not a leaf, whatever its title: a playlist the listener names
    // "Playlists" stays a playlist.
    bool isSpecialGroup(const NodePtr &node) const;

    bool outlineViewShouldSelectItem(const QTreeView *outlineView, const NodePtr &item) override;
    bool outlineViewIsGroupItem(const QTreeView *outlineView, const NodePtr &item) override;
    int outlineViewHeightOfRowByItem(const QTreeView *outlineView, const NodePtr &item) override;
    bool outlineViewShouldEditTableColumn(const QTreeView *outlineView, const QString &column,
                                          const NodePtr &item) override;
    QStyledItemDelegate *outlineViewDataCellForTableColumn(const QTreeView *outlineView, const QString &column,
                                                           const NodePtr &item) override;
    void outlineViewWillDisplayCell(const QTreeView *outlineView, QStyledItemDelegate *cell, const QString &column,
                                    const NodePtr &item) override;
    void outlineViewSelectionDidChange();

    // --- The right-hand pane
    void changeItemView();
    void setCurrentView(QWidget *view);
    QWidget *currentView() const { return m_currentView; }

    // --- Reveal actions (menu items)
    // Tags 0 to 2 select that entry, a higher tag the first entry of that group.
    void revealSource(int tag);
    void revealCurrentTrack();

    // --- Images and cells
    // An image of resources/images by its file name, at its size in points.
    static QPixmap bundleImage(const QString &name);
    // The icon of an entry by its id; the "active" image for the three large entries.
    QPixmap iconForURL(const QString &url) const;
    QPixmap alternateIconForURL(const QString &url) const;
    QPixmap playlistImage() const { return m_playlistImage; }
    QPixmap artistImage() const { return m_artistImage; }
    QPixmap artistRadioImage() const { return m_artistRadioImage; }
    ImageAndTextCell *dataCell() const { return m_dataCell; }
    SeparatorCell *separatorCell() const { return m_separatorCell; }

    // The node id of a recent search of this kind, and of a playlist of this kind.
    static QString searchURLForKind(qint64 kind);
    static QString playlistURLForKind(qint64 kind);

    // --- Editing the list (PWSourceListController_Editing.cpp). Each change is made to the
    // library's records and to the tree together, and ends with a save of the library.
    // Starts editing the selected entry's title in place, when it may take a new name.
    void editPlaylist();
    // Appends an empty playlist named "Untitled playlist" and shows it.
    void addPlaylist();
    // Appends a playlist of the songs selected in the tracks table, named after their artist
    // when they all have the same one.
    void addPlaylistFromSelection();
    // Removes the selected playlist (after asking, unless the listener silenced the question)
    // or recent search.
    void removePlaylist();
    // The nodes of the last node drag, until the next one starts.
    NodeList dragNodesArray() const { return m_dragNodesArray; }
    void setDragNodesArray(const NodeList &nodes) { m_dragNodesArray = nodes; }

    bool controlTextShouldEndEditing(const QString &text) override;
    void controlTextDidEndEditing(const NodePtr &item, const QString &text) override;
    bool outlineViewWriteItems(const NodeList &items, QMimeData *pasteboard) override;
    Qt::DropAction outlineViewValidateDrop(const QMimeData *drag, NodePtr &item, int &childIndex) override;
    bool outlineViewAcceptDrop(const QMimeData *drag, const NodePtr &item, int childIndex) override;

private:
    // Editing side (PWSourceListController_Editing.cpp).
    NodePtr group(int category) const;
    // The node's position in its group; -1 for a node that is not an entry of a group.
    int positionInGroup(const NodePtr &node) const;
    void selectForAddition();
    bool acceptSongDrop(const QMimeData *drag, const NodePtr &item);
    bool acceptNodeDrop(const QMimeData *drag, int childIndex);
    // Puts the snapshot's "Playlist Index" back on the playing list after lists moved.
    void followPlayingListPosition();
    NodeList m_dragNodesArray;

    void viewSelectionChanged();
    void mirrorSelectionToView();
    QPixmap cachedImage(const QString &name) const;

    SourceListHost &m_host;
    SourceListModel *m_treeController;
    QPointer<QTreeView> m_outlineView;
    SourceListItemDelegate *m_itemDelegate;
    ImageAndTextCell *m_dataCell;
    SeparatorCell *m_separatorCell;
    NodeList m_selection;
    QPointer<QWidget> m_currentView;
    QPixmap m_playlistImage;
    QPixmap m_artistImage;
    QPixmap m_artistRadioImage;
    mutable QHash<QString, QPixmap> m_images;
    // Set while populateOutlineContents builds the tree with the outline view hidden.
    bool m_outlineHidden = false;
    // Set while the view's selection is being made to match the tree's.
    bool m_mirroring = false;
};

} // namespace tunelo
