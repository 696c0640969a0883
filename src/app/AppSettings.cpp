/*
 * Looks up an address setting, trims it and falls back to the built-in default when blank.
 */
#include "AppSettings.h"

#include "UserDefaults.h"

namespace tunelo::settings {

QString appAddress(const QString &key)
{
    QString value = UserDefaults::standard().stringForKey(key).trimmed();
    if (value.isEmpty())
        value = appAddressDefaults().value(key).toString();
    return value;
}

} // namespace tunelo::settings
