/*
 * Uses a file lock to decide which process runs and a local socket to reach that process. Both
 * probing and taking the guard go through openLockFile(), which clears the failure text and checks
 * folder and file before flock() is tried. tryToRun() keeps the locked descriptor in m_lock, and
 * listen() works only after that; a start that finds the lock held can call handOver() instead.
 * release() undoes both, socket first, and the destructor calls it.
 */
#include "Services/RunGuard.h"

#include "Services/PrivateFiles.h"
#include "Services/WorkFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString RunGuard::generateKeyHash(const QString& key, const QString& salt)
{
    const QByteArray data = key.toUtf8() + salt.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

QString RunGuard::defaultFolder()
{
    return WorkFolder::defaultBase() + QLatin1Char('/') + QLatin1String(FolderName);
}

QString RunGuard::fileStem(const QString& key)
{
    // Short, so that the socket's path stays within the system's limit.
    return generateKeyHash(key, QStringLiteral("_instance")).left(16);
}

RunGuard::RunGuard(const QString& key)
    : RunGuard(key, defaultFolder())
{}

RunGuard::RunGuard(const QString& key, const QString& folder)
    : m_folder(folder)
    , m_stem(fileStem(key))
{}

RunGuard::~RunGuard()
{
    release();
}

QString RunGuard::lockPath() const
{
    return m_folder + QLatin1Char('/') + m_stem + QStringLiteral(".lock");
}

QString RunGuard::socketPath() const
{
    return m_folder + QLatin1Char('/') + m_stem + QStringLiteral(".socket");
}

CQ::FileDescriptor RunGuard::openLockFile()
{
    m_failure.clear();
    // The result can be ignored: claimFolder() checks the same folder again and supplies the
    // reason text when it was not made or is not ours.
    Shell::PrivateFiles::makeFolder(m_folder);
    const QString refusal = Shell::PrivateFiles::claimFolder(m_folder, ::geteuid());
    if (!refusal.isEmpty()) {
        m_failure = QStringLiteral("guard folder %1 refused: %2").arg(m_folder, refusal);
        return CQ::FileDescriptor();
    }
    CQ::FileDescriptor file(::open(QFile::encodeName(lockPath()).constData(),
                                   O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!file.valid()) {
        m_failure = QStringLiteral("cannot open %1: %2").arg(lockPath(), errorText(errno));
        return CQ::FileDescriptor();
    }
    struct stat status
    {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        m_failure = QStringLiteral("%1 is not a file of this user").arg(lockPath());
        return CQ::FileDescriptor();
    }
    return file;
}

bool RunGuard::isAnotherRunning()
{
    // flock() locks belong to the open file, so a second descriptor in this same process would
    // meet our own lock and report it as another instance.
    if (m_lock.valid())
        return false;
    const CQ::FileDescriptor file = openLockFile();
    if (!file.valid())
        return false;
    if (::flock(file.get(), LOCK_SH | LOCK_NB) == 0)
        return false; // dropped again when `file` closes
    if (errno == EWOULDBLOCK)
        return true;
    m_failure = QStringLiteral("cannot lock %1: %2").arg(lockPath(), errorText(errno));
    return false;
}

bool RunGuard::tryToRun()
{
    if (m_lock.valid())
        return true;
    CQ::FileDescriptor file = openLockFile();
    if (!file.valid())
        return false;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        // A lock held elsewhere leaves the failure text empty, which is how callers tell a running
        // instance from an unusable guard.
        if (errno != EWOULDBLOCK)
            m_failure = QStringLiteral("cannot lock %1: %2").arg(lockPath(), errorText(errno));
        return false;
    }
    // The lock lasts as long as this descriptor stays open, so it must move into the member before
    // file goes out of scope.
    m_lock = std::move(file);
    return true;
}

bool RunGuard::handOver()
{
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte is kept for the terminating zero: a sun_path of 108 bytes takes a path of at most
    // 107.
    if (path.size() >= static_cast<int>(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));

    const CQ::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return false;
    // One deadline covers connecting and waiting for the answer: if the connection takes 1000 ms,
    // 2000 ms remain for the answer.
    const QDeadlineTimer deadline(HandOverTimeoutMs);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno != EINPROGRESS)
            return false;
        pollfd ready{socket.get(), POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof(error);
        // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded.
        if (::poll(&ready, 1, static_cast<int>(deadline.remainingTime())) != 1 ||
            ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    const size_t size = std::strlen(HandOverRequest);
    if (::send(socket.get(), HandOverRequest, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
        return false;
    // The running instance closes its end once it has read the request.
    char answer = 0;
    pollfd closed{socket.get(), POLLIN, 0};
    return ::poll(&closed, 1, static_cast<int>(deadline.remainingTime())) == 1 &&
           ::recv(socket.get(), &answer, 1, 0) == 0;
}

bool RunGuard::listen(std::function<void()> onHandOver)
{
    // Without the lock the socket file may be the running instance's, so nothing is touched.
    if (!m_lock.valid())
        return false;
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, a socket file there is one a killed instance left.
    QLocalServer::removeServer(socketPath());
    if (!m_server->listen(socketPath())) {
        m_failure = QStringLiteral("cannot listen on %1: %2").arg(socketPath(), m_server->errorString());
        m_server.reset();
        return false;
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(),
                     [server = m_server.get(), onHandOver = std::move(onHandOver)] {
                         while (QLocalSocket* peer = server->nextPendingConnection()) {
                             QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
                             QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, onHandOver] {
                                 // A request can arrive in pieces: after "sh" nothing is read, and
                                 // the next readyRead looks again for the whole line.
                                 if (!peer->canReadLine())
                                     return;
                                 const bool request = peer->readLine() == HandOverRequest;
                                 // Disconnecting is the answer handOver() waits for, so it comes
                                 // before the callback, which may take long.
                                 peer->disconnectFromServer();
                                 if (request)
                                     onHandOver();
                             });
                         }
                     });
    return true;
}

void RunGuard::release()
{
    // The server closes while the lock is still held, because closing removes the socket file, and
    // a new holder may already have put its own there once the lock is free.
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
    // The lock file stays: removing it would let a later start lock a new
    // file while a slower one still locks the old.
    if (m_lock.valid())
        static_cast<void>(m_lock.close());
}
