#pragma once

#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace tunelo {

// The listener's settings: values stored by QSettings (an INI file under the XDG config folder)
// over a registration domain of defaults that lives only in memory. A read answers the stored
// value, else the registered one, else nothing. Safe to use from any thread; `changed` is
// emitted on the writing thread after every write or removal of a key.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    static UserDefaults &standard();

    // Settings stored in the given file; for tests that need a store of their own.
    explicit UserDefaults(const QString &iniPath, QObject *parent = nullptr);
    ~UserDefaults() override;

    void registerDefaults(const QVariantMap &defaults);

    QVariant objectForKey(const QString &key) const;
    bool contains(const QString &key) const;
    QString stringForKey(const QString &key) const;
    bool boolForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    QStringList stringListForKey(const QString &key) const;
    // A path setting, with a leading "~" expanded against the home folder at every read.
    QString pathForKey(const QString &key) const;

    void setObject(const QString &key, const QVariant &value);
    void setBool(const QString &key, bool value) { setObject(key, value); }
    void setInteger(const QString &key, qint64 value) { setObject(key, value); }
    void setDouble(const QString &key, double value) { setObject(key, value); }
    void setString(const QString &key, const QString &value) { setObject(key, value); }
    void removeObjectForKey(const QString &key);
    // Every stored key (the registration domain not included).
    QStringList storedKeys() const;
    void synchronize();

    // Calls `handler` on the receiver's thread whenever the key changes, until the receiver goes:
    // what a binding of a control to a setting needs.
    QMetaObject::Connection observe(const QString &key, QObject *receiver,
                                    std::function<void(const QVariant &value)> handler);

    static QString expandTilde(const QString &path);

signals:
    void changed(const QString &key);

private:
    UserDefaults();

    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
};

} // namespace tunelo
