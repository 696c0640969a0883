#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tunelo {

// One running Tunelo per user. The first start listens on a local socket that only this user can
// reach; a later start hands its arguments (files, "tunelo://" addresses) to it and exits.
//
// A message is a 4-byte magic "TNL1", a 32-bit big-endian count of arguments, then each argument
// as a 32-bit big-endian byte length and its UTF-8 bytes. The running instance answers one byte,
// 'A', once it has taken the arguments; a sender that sees no answer has not been heard.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,   // this process is the running instance and listens
        Forwarded, // another instance runs and has taken the arguments: exit now
        Failed,    // neither: an instance answers but did not take them, or listening failed
    };

    // `serverName` defaults to a name of this user; tests pass one of their own.
    explicit SingleInstance(QString serverName = defaultServerName(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // "tunelo-<uid>", under the user's runtime folder when there is one (0700 by the XDG rules),
    // else under the temporary folder.
    static QString defaultServerName();

    // Becomes the running instance, or hands `arguments` to the one that runs. Blocks for at most
    // `timeoutMs` while talking to it.
    Role start(const QStringList &arguments, int timeoutMs = 5000);

    // The path of the listening socket (empty unless Primary).
    QString socketPath() const;

    // File arguments made absolute against this process's working folder, which the running
    // instance does not share; addresses ("tunelo://...", "http://...") stay as they are.
    static QStringList normalizeArguments(const QStringList &arguments);

    static QByteArray encodeMessage(const QStringList &arguments);
    // The arguments of a complete message; nullopt while more bytes are needed; an empty optional
    // inside `malformed` when the bytes can never form one.
    static std::optional<QStringList> decodeMessage(const QByteArray &bytes, bool *malformed);

signals:
    // Emitted by the running instance for every later start, with that start's arguments.
    void argumentsReceived(const QStringList &arguments);

private:
    enum class Delivery { Delivered, NoServer, NotTaken };
    Delivery deliver(const QStringList &arguments, int timeoutMs);
    bool listen();
    void acceptConnection();
    void readMessage(QLocalSocket *socket);

    QString m_serverName;
    QLocalServer *m_server = nullptr;
};

} // namespace tunelo
