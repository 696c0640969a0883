/*
 * Hands the address to the desktop unless a target overrides this.
 */
#include "TuneloLinkTarget.h"

#include <QDesktopServices>

namespace tunelo {

void TuneloLinkTarget::openInBrowser(const QUrl &address)
{
    QDesktopServices::openUrl(address);
}

} // namespace tunelo
