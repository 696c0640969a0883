#pragma once

class QWidget;

namespace tunelo {

// The standard editing commands of the Edit menu. Like a menu item's action sent to the first
// responder, each goes to the widget that has the focus: text fields and text views take all of
// them, lists that allow several rows take Select All; anything else takes none.
enum class EditCommand { Undo, Redo, Cut, Copy, Paste, Delete, SelectAll };

bool canPerformEditCommand(QWidget *focus, EditCommand command);
// Carries the command out when the widget can take it; answers whether it did.
bool performEditCommand(QWidget *focus, EditCommand command);

} // namespace tunelo
