#include "SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace tunelo {

namespace {

constexpr char kMagic[] = "TNL1";
constexpr qsizetype kMagicSize = 4;
constexpr char kAcknowledgement = 'A';
// Far more than any drop of files; a sender past these is not one of ours.
constexpr quint32 kMaxArguments = 65536;
constexpr qsizetype kMaxMessageBytes = 16 * 1024 * 1024;
// A connection that never completes its message is dropped rather than kept open for good.
constexpr int kReadTimeoutMs = 10000;

void appendUInt32(QByteArray &bytes, quint32 value)
{
    char buffer[4];
    qToBigEndian(value, buffer);
    bytes.append(buffer, 4);
}

quint32 readUInt32(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

QString lockPathFor(const QString &serverName)
{
    const QString path = QDir::isAbsolutePath(serverName) ? serverName : QDir::temp().filePath(serverName);
    return path + QStringLiteral(".lock");
}

bool peerIsThisUser(const QLocalSocket *socket)
{
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerName()
{
    const QString name = QStringLiteral("tunelo-%1").arg(::getuid());
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
}

SingleInstance::Role SingleInstance::start(const QStringList &arguments, int timeoutMs)
{
    // Two starts at the same moment would both find no server, and the second one's removeServer
    // would pull the socket from under the first: only one start at a time decides.
    QLockFile lock(lockPathFor(m_serverName));
    lock.setStaleLockTime(0);
    lock.tryLock(timeoutMs);

    switch (deliver(normalizeArguments(arguments), timeoutMs)) {
    case Delivery::Delivered:
        return Role::Forwarded;
    case Delivery::NotTaken:
        return Role::Failed;
    case Delivery::NoServer:
        break;
    }
    return listen() ? Role::Primary : Role::Failed;
}

QString SingleInstance::socketPath() const
{
    return m_server ? m_server->fullServerName() : QString();
}

SingleInstance::Delivery SingleInstance::deliver(const QStringList &arguments, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(timeoutMs)) {
        // A socket file without a listener is what a crashed instance leaves behind.
        const auto error = socket.error();
        return error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError
            ? Delivery::NoServer
            : Delivery::NotTaken;
    }
    socket.write(encodeMessage(arguments));
    if (!socket.waitForBytesWritten(timeoutMs))
        return Delivery::NotTaken;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs))
            return Delivery::NotTaken;
    }
    char answer = 0;
    socket.getChar(&answer);
    socket.disconnectFromServer();
    return answer == kAcknowledgement ? Delivery::Delivered : Delivery::NotTaken;
}

bool SingleInstance::listen()
{
    delete m_server;
    m_server = new QLocalServer(this);
    // Qt binds the socket in a private folder and sets its mode before moving it into place, so
    // no other user can connect even for a moment.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    return true;
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The socket's mode already keeps other users out; the peer's credentials say so again
        // should the socket ever be reached some other way.
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        readMessage(socket);
    }
}

void SingleInstance::readMessage(QLocalSocket *socket)
{
    QByteArray buffer = socket->property("tuneloBuffer").toByteArray() + socket->readAll();
    bool malformed = false;
    const std::optional<QStringList> arguments = decodeMessage(buffer, &malformed);
    if (malformed) {
        socket->abort();
        return;
    }
    if (!arguments) {
        socket->setProperty("tuneloBuffer", buffer);
        return;
    }
    socket->setProperty("tuneloBuffer", QVariant());
    socket->disconnect(this);
    // Answer before acting: what the arguments start (an import, say) may keep this thread busy
    // for longer than the sender waits.
    socket->putChar(kAcknowledgement);
    socket->flush();
    socket->disconnectFromServer();
    emit argumentsReceived(*arguments);
}

QStringList SingleInstance::normalizeArguments(const QStringList &arguments)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    QStringList normalized;
    for (const QString &argument : arguments) {
        if (argument.isEmpty())
            continue;
        normalized << (scheme.match(argument).hasMatch() ? argument : QFileInfo(argument).absoluteFilePath());
    }
    return normalized;
}

QByteArray SingleInstance::encodeMessage(const QStringList &arguments)
{
    QByteArray bytes(kMagic, kMagicSize);
    appendUInt32(bytes, quint32(arguments.size()));
    for (const QString &argument : arguments) {
        const QByteArray utf8 = argument.toUtf8();
        appendUInt32(bytes, quint32(utf8.size()));
        bytes.append(utf8);
    }
    return bytes;
}

std::optional<QStringList> SingleInstance::decodeMessage(const QByteArray &bytes, bool *malformed)
{
    *malformed = false;
    if (!QByteArray(kMagic, kMagicSize).startsWith(bytes.left(kMagicSize)) || bytes.size() > kMaxMessageBytes) {
        *malformed = true;
        return std::nullopt;
    }
    if (bytes.size() < kMagicSize + 4)
        return std::nullopt;
    const quint32 count = readUInt32(bytes, kMagicSize);
    if (count > kMaxArguments) {
        *malformed = true;
        return std::nullopt;
    }
    QStringList arguments;
    qsizetype at = kMagicSize + 4;
    for (quint32 i = 0; i < count; ++i) {
        if (bytes.size() < at + 4)
            return std::nullopt;
        const quint32 length = readUInt32(bytes, at);
        at += 4;
        if (length > quint32(kMaxMessageBytes)) {
            *malformed = true;
            return std::nullopt;
        }
        if (bytes.size() < at + qsizetype(length))
            return std::nullopt;
        arguments << QString::fromUtf8(bytes.constData() + at, qsizetype(length));
        at += qsizetype(length);
    }
    if (at != bytes.size()) {
        // Bytes after a complete message: not a sender of ours.
        *malformed = true;
        return std::nullopt;
    }
    return arguments;
}

} // namespace tunelo
