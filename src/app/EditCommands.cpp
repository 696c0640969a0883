/*
 * Decides whether the focused widget can take an editing command, and carries it out.
 * canPerformEditCommand() finds the kind of widget and asks the matching check;
 * performEditCommand() goes through that check first, then hands the widget to the matching
 * editing helper. The editing helpers check nothing themselves, so they must be reached only
 * through performEditCommand(). No state is kept between calls: each answer comes from the widget
 * and the clipboard as they are at that moment.
 */
#include "EditCommands.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tunelo {

namespace {

bool clipboardHasText()
{
    // The clipboard may have no data object at all. An image without text leaves Paste off for
    // line edits.
    const QMimeData *data = QApplication::clipboard()->mimeData();
    return data && data->hasText();
}

// An editable combo box edits in its line edit.
QLineEdit *lineEditOf(QWidget *focus)
{
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        return line;
    // A combo box that is not editable yields null here, matches none of the later casts, and so
    // takes no command.
    if (auto *combo = qobject_cast<QComboBox *>(focus))
        return combo->isEditable() ? combo->lineEdit() : nullptr;
    return nullptr;
}

bool canEditLine(const QLineEdit &line, EditCommand command)
{
    // A password's text never leaves its field.
    const bool readable = line.echoMode() == QLineEdit::Normal;
    const bool writable = !line.isReadOnly();
    switch (command) {
    case EditCommand::Undo:
        return writable && line.isUndoAvailable();
    case EditCommand::Redo:
        return writable && line.isRedoAvailable();
    // Cut needs a readable field as well, since it puts the text on the clipboard. Delete does
    // not, so a selection in a password field can still be deleted.
    case EditCommand::Cut:
        return writable && readable && line.hasSelectedText();
    case EditCommand::Copy:
        return readable && line.hasSelectedText();
    case EditCommand::Paste:
        return writable && clipboardHasText();
    case EditCommand::Delete:
        return writable && line.hasSelectedText();
    case EditCommand::SelectAll:
        return !line.text().isEmpty();
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so a
    // compiler can warn when a new command is not handled.
    return false;
}

void editLine(QLineEdit &line, EditCommand command)
{
    switch (command) {
    case EditCommand::Undo:
        line.undo();
        break;
    case EditCommand::Redo:
        line.redo();
        break;
    case EditCommand::Cut:
        line.cut();
        break;
    case EditCommand::Copy:
        line.copy();
        break;
    case EditCommand::Paste:
        line.paste();
        break;
    case EditCommand::Delete:
        // Without a selection del() would remove the character after the cursor; canEditLine()
        // lets Delete through only with a selection.
        line.del();
        break;
    case EditCommand::SelectAll:
        line.selectAll();
        break;
    }
}

// QTextEdit and QPlainTextEdit have the same editing operations, but no common base for them.
template <typename TextView>
bool canEditText(const TextView &view, EditCommand command)
{
    const bool writable = !view.isReadOnly();
    const bool selection = view.textCursor().hasSelection();
    switch (command) {
    case EditCommand::Undo:
        return writable && view.document()->isUndoAvailable();
    case EditCommand::Redo:
        return writable && view.document()->isRedoAvailable();
    case EditCommand::Cut:
    case EditCommand::Delete:
        return writable && selection;
    case EditCommand::Copy:
        return selection;
    // The view judges the clipboard itself, because a QTextEdit can take rich text as well as the
    // plain text asked for in line edits.
    case EditCommand::Paste:
        return writable && view.canPaste();
    case EditCommand::SelectAll:
        return !view.document()->isEmpty();
    }
    return false;
}

template <typename TextView>
void editText(TextView &view, EditCommand command)
{
    switch (command) {
    case EditCommand::Undo:
        view.undo();
        break;
    case EditCommand::Redo:
        view.redo();
        break;
    case EditCommand::Cut:
        view.cut();
        break;
    case EditCommand::Copy:
        view.copy();
        break;
    case EditCommand::Paste:
        view.paste();
        break;
    case EditCommand::Delete: {
        // These views have no del() of their own. textCursor() returns a copy, so the removal
        // changes the document through the copy, which is then set back as the view's cursor. The
        // clipboard is not touched, unlike with Cut.
        QTextCursor cursor = view.textCursor();
        cursor.removeSelectedText();
        view.setTextCursor(cursor);
        break;
    }
    case EditCommand::SelectAll:
        view.selectAll();
        break;
    }
}

bool canSelectAllRows(const QAbstractItemView &list)
{
    const QAbstractItemView::SelectionMode mode = list.selectionMode();
    const bool several = mode == QAbstractItemView::ExtendedSelection || mode == QAbstractItemView::MultiSelection
        || mode == QAbstractItemView::ContiguousSelection;
    // Rows are counted under the view's root index, the level it shows, so an empty list or a view
    // without a model does not take the command.
    return several && list.model() && list.model()->rowCount(list.rootIndex()) > 0;
}

} // namespace

bool canPerformEditCommand(QWidget *focus, EditCommand command)
{
    // No focus or a disabled widget takes no command, not even Copy.
    if (!focus || !focus->isEnabled())
        return false;
    if (const QLineEdit *line = lineEditOf(focus))
        return canEditLine(*line, command);
    if (const auto *text = qobject_cast<const QTextEdit *>(focus))
        return canEditText(*text, command);
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(focus))
        return canEditText(*text, command);
    if (const auto *list = qobject_cast<const QAbstractItemView *>(focus))
        return command == EditCommand::SelectAll && canSelectAllRows(*list);
    return false;
}

bool performEditCommand(QWidget *focus, EditCommand command)
{
    // The checks guarantee what the helpers need, such as a selection for Delete or a field that
    // may be written for Paste.
    if (!canPerformEditCommand(focus, command))
        return false;
    // The casts follow the same order as in canPerformEditCommand(), so the widget that was judged
    // is the one edited. Lists come last and need no switch, as Select All is the only command
    // that gets this far for them.
    if (QLineEdit *line = lineEditOf(focus))
        editLine(*line, command);
    else if (auto *text = qobject_cast<QTextEdit *>(focus))
        editText(*text, command);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        editText(*plain, command);
    else if (auto *list = qobject_cast<QAbstractItemView *>(focus))
        list->selectAll();
    return true;
}

} // namespace tunelo
