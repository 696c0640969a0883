/*
 * Wires the playlist add, remove and action buttons to this controller, whose handlers pass each
 * command on to m_sourceList and do nothing while that pointer is null. The handlers ignore their
 * sender argument. Run the wiring only once: lambda connections are not deduplicated, so a second
 * run would carry out each add or remove click twice.
 */
#include "PWMainController.h"

#include "PWSourceListController.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

namespace tunelo {

void PWMainController::connectSourceListEditing()
{
    if (m_addFolderButton)
        connect(m_addFolderButton, &QToolButton::clicked, this, [this] { addPlaylistAction(m_addFolderButton); });
    if (m_removeButton)
        connect(m_removeButton, &QToolButton::clicked, this, [this] { removePlaylistAction(m_removeButton); });
    if (m_actionButton) {
        QMenu *menu = m_actionButton->menu();
        // A menu already on the button is kept and extended; a new one belongs to the button.
        if (!menu) {
            menu = new QMenu(m_actionButton);
            m_actionButton->setMenu(menu);
        }
        m_actionButton->setPopupMode(QToolButton::InstantPopup);
        connect(menu->addAction(tr("Rename Playlist")), &QAction::triggered, this,
                [this] { editPlaylistAction(m_actionButton); });
        connect(menu->addAction(tr("New Playlist from Selection")), &QAction::triggered, this,
                [this] { addPlaylistFromSelectionAction(m_actionButton); });
    }
}

void PWMainController::addPlaylistAction(QObject *)
{
    if (m_sourceList)
        m_sourceList->addPlaylist();
}

void PWMainController::addPlaylistFromSelectionAction(QObject *)
{
    if (m_sourceList)
        m_sourceList->addPlaylistFromSelection();
}

void PWMainController::removePlaylistAction(QObject *)
{
    if (m_sourceList)
        m_sourceList->removePlaylist();
}

void PWMainController::editPlaylistAction(QObject *)
{
    if (m_sourceList)
        m_sourceList->editPlaylist();
}

} // namespace tunelo
