#pragma once

#include <QString>

namespace tunelo {

// The keys under which the listener silences a dialog for good.
namespace suppress {
inline const QString RemovePlaylist = QStringLiteral("SupressDialogRemovePlaylist");
inline const QString CleanUp = QStringLiteral("SupressDialogCleanUp");
inline const QString Favorites = QStringLiteral("SupressDialogFavorites");
inline const QString TopHot = QStringLiteral("SupressDialogTopHot");
inline const QString Recommended = QStringLiteral("SupressDialogRecommended");
inline const QString Download = QStringLiteral("SupressDialogDownload");
inline const QString ITunes = QStringLiteral("SupressDialogITunes");
} // namespace suppress

// "Tunelo!" with the text and OK, and a check box that silences it for good under `key`.
// Answers 1000, also when silenced.
int runSuppressibleNotice(const QString &informativeText, const QString &key);

// The same with OK and Cancel: 1000 for OK or when silenced, 1001 for Cancel. A ticked check box
// is stored whichever button is pressed.
int runSuppressibleConfirmation(const QString &informativeText, const QString &key);

// The message, the text, the confirming button (already localised) and "Cancel", with a beep.
// True unless Cancel was pressed.
bool runConfirmationAlert(const QString &messageText, const QString &informativeText,
                          const QString &confirmButtonTitle);

// The message and OK, with a beep; the informative text below the message when there is one.
void runNoticeAlert(const QString &messageText, const QString &informativeText = {});

} // namespace tunelo
