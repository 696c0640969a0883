/*
 * Answers typed setting reads from stored values first and in-memory defaults second, and
 * announces writes through a signal. The typed getters all end in objectForKey, which takes the
 * lock, so they must not hold it themselves. Writes and removals release the mutex before
 * emitting, because a directly connected slot may read a setting and the mutex is not recursive.
 */
#include "UserDefaults.h"

#include <QDir>
#include <QMutexLocker>
#include <QStandardPaths>

namespace tunelo {

namespace {

QString settingsFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Tunelo/Tunelo.conf");
}

// QSettings reads an INI value back as a string; stored Booleans and numbers must still answer
// as such.
bool variantToBool(const QVariant &value)
{
    // Text is true for "true", "yes" or a non-zero number, after trimming and lower-casing: " Yes
    // " and "2" give true, "0.0" and "on" give false.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("yes") || text.toDouble() != 0.0;
    }
    return value.toBool();
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    // Never deleted, so the object outlives static destructors that may still read a setting at
    // exit.
    static UserDefaults *instance = new UserDefaults();
    return *instance;
}

UserDefaults::UserDefaults()
    : UserDefaults(settingsFilePath())
{
}

UserDefaults::UserDefaults(const QString &iniPath, QObject *parent)
    : QObject(parent)
    , m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
{
}

UserDefaults::~UserDefaults() = default;

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QMutexLocker locker(&m_mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    const QVariant stored = m_settings->value(key);
    if (stored.isValid())
        return stored;
    return m_registered.value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    return objectForKey(key).isValid();
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    return value.canConvert<QString>() ? value.toString() : QString();
}

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    return value.isValid() && variantToBool(value);
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const qint64 integer = value.toString().trimmed().toLongLong(&ok);
        // Text that is not a whole number goes through double and is cut toward zero: "3.7" gives
        // 3, "abc" gives 0.
        return ok ? integer : qint64(value.toString().trimmed().toDouble());
    }
    return value.toLongLong();
}

double UserDefaults::doubleForKey(const QString &key) const
{
    return objectForKey(key).toDouble();
}

QStringList UserDefaults::stringListForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    // QSettings reads a one-entry list back from an INI file as a plain string, so it is wrapped
    // into a list again.
    if (value.typeId() == QMetaType::QString)
        return {value.toString()};
    return value.toStringList();
}

QString UserDefaults::pathForKey(const QString &key) const
{
    return expandTilde(stringForKey(key));
}

void UserDefaults::setObject(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        m_settings->setValue(key, value);
    }
    emit changed(key);
}

void UserDefaults::removeObjectForKey(const QString &key)
{
    {
        QMutexLocker locker(&m_mutex);
        // An absent key, even one with a registered default, ends here without a signal.
        if (!m_settings->contains(key))
            return;
        m_settings->remove(key);
    }
    emit changed(key);
}

QStringList UserDefaults::storedKeys() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings->allKeys();
}

void UserDefaults::synchronize()
{
    QMutexLocker locker(&m_mutex);
    m_settings->sync();
}

QMetaObject::Connection UserDefaults::observe(const QString &key, QObject *receiver,
                                              std::function<void(const QVariant &)> handler)
{
    return connect(this, &UserDefaults::changed, receiver,
                   [this, key, handler = std::move(handler)](const QString &changedKey) {
                       // The value is read on delivery, so a queued handler may see a later write;
                       // after a removal it gets the registered default, or an invalid value.
                       if (changedKey == key)
                           handler(objectForKey(key));
                   });
}

QString UserDefaults::expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    // mid(1) keeps the slash: "~/Music" becomes the home path plus "/Music", while "~name" is
    // returned unchanged.
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

} // namespace tunelo
