// Plays another local user for RunGuardTest: started under another user's
// number, it takes every name the guard of user UID could be made to meet
// before that user starts, in the folder SHARED that both can write.
//   shell_guard_squatter KEY UID SHARED
// The system-wide semaphores and segments that a guard naming its objects
// after the key (with or without the user's number) would use: each
// semaphore is made with count 0, so that taking it would wait for ever, and
// each segment is made as if an instance ran. And the guard folder that a
// runtime folder of SHARED would hold, open to all, with its lock file held
// and a socket listening, as if an instance of the user ran. Prints "squatting" once done,
// keeps everything until its standard input ends, then exits with 0.

#include "Services/RunGuard.h"
#include "foundation/FileDescriptor.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const QString key = QString::fromUtf8(argv[1]);
    const QString uid = QString::fromUtf8(argv[2]);
    const QString shared = QString::fromUtf8(argv[3]);
    // The system objects' key files go where both users' temporary folders
    // are.
    qputenv("TMPDIR", QFile::encodeName(shared));

    std::vector<std::unique_ptr<QSystemSemaphore>> semaphores;
    std::vector<std::unique_ptr<QSharedMemory>> segments;
    for (const QString& name : {key, key + QLatin1Char('-') + uid}) {
        semaphores.push_back(std::make_unique<QSystemSemaphore>(
            RunGuard::generateKeyHash(name, QStringLiteral("_memLockKey")), 0, QSystemSemaphore::Create));
        segments.push_back(std::make_unique<QSharedMemory>(
            RunGuard::generateKeyHash(name, QStringLiteral("_sharedmemKey"))));
        segments.back()->create(8);
    }

    const QString folder = shared + QLatin1Char('/') + QLatin1String(RunGuard::FolderName);
    if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0 ||
        ::chmod(QFile::encodeName(folder).constData(), 0777) != 0)
        return 4;
    const QString stem = folder + QLatin1Char('/') + RunGuard::fileStem(key);
    const CQ::FileDescriptor lock(::open(QFile::encodeName(stem + QStringLiteral(".lock")).constData(),
                                         O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return 5;
    QCoreApplication application(argc, argv);
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    if (!server.listen(stem + QStringLiteral(".socket")))
        return 6;

    std::fputs("squatting\n", stdout);
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}
