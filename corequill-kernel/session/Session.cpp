/*
 * Forwards the application's calls to the SessionImpl singleton, which is looked up again at each
 * call, so nothing is cached here and no lock is taken here. Two questions go past the session:
 * held-back changes to the event pump, transfer failures to the file manager. Towards process
 * exit, when a singleton may have gone, the listener and synchronisation calls answer NotReady and
 * the status questions after them a quiet false or empty text.
 */
#include "session/Session.h"

#include "files/manager/FileManager.h"
#include "session/SessionImpl.h"
#include "sync/ProtoEventer.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace CQ {

Result Session::addListener(const std::shared_ptr<Listener>& listener)
{
    // One lookup serves both the test and the call. The listener goes to the implementation, not
    // to this object's own Broadcaster base, because the implementation broadcasts the session
    // events.
    const auto impl = SessionImpl::getInstanceUnlessGone();
    return impl ? impl->addListener(listener) : Result::NotReady;
}

Result Session::removeListener(const std::shared_ptr<Listener>& listener)
{
    // At process exit the implementation may have gone before a caller's last removal.
    const auto impl = SessionImpl::instanceIfAlive();
    return impl ? impl->removeListener(listener) : Result::NotReady;
}

int Session::state()
{
    return SessionImpl::getInstance()->state();
}

bool Session::isLoggedIn()
{
    // False once shutdown has begun, even while the state is still signed in or synchronising.
    return SessionImpl::getInstance()->isLoggedIn();
}

SessionConfig Session::config()
{
    return SessionImpl::getInstance()->config();
}

Result Session::init(const SessionConfig& config)
{
    // Every call replaces the whole configuration and moves the file manager and the storage to
    // its data folder. With rootCertificate empty, a caBundlePath of "/etc/cq/ca.pem" makes it
    // look for the root in "/etc/cq/".
    return SessionImpl::getInstance()->init(config);
}

ServiceSettings Session::serviceSettings()
{
    return SessionImpl::getInstance()->serviceSettings();
}

void Session::setServiceSettings(const ServiceSettings& settings)
{
    // Replaces all fields at once: to change one, start from a copy of serviceSettings().
    SessionImpl::getInstance()->setServiceSettings(settings);
}

Result Session::getServerInfo(ServerInfo& info)
{
    // May call the credentials provider, under the server mutex, when either token is empty. On
    // NotReady `info` is left as it was.
    return SessionImpl::getInstance()->getServerInfo(info);
}

void Session::setServerInfo(const ServerInfo& info)
{
    // Endpoint lists set here outlast token renewals, which fill only empty lists.
    SessionImpl::getInstance()->setServerInfo(info);
}

std::shared_ptr<SessionCredentialsProvider> Session::credentialsProvider()
{
    return SessionImpl::getInstance()->credentialsProvider();
}

void Session::setCredentialsProvider(std::shared_ptr<SessionCredentialsProvider> provider)
{
    SessionImpl::getInstance()->setCredentialsProvider(std::move(provider));
}

Result Session::getUserID(std::int64_t& userID)
{
    return SessionImpl::getInstance()->getUserID(userID);
}

UserKeys Session::userKeys()
{
    // The caller gets its own copy of the keys, which the wipe at log-out does not reach.
    return SessionImpl::getInstance()->userKeys();
}

bool Session::isServerReachable()
{
    return SessionImpl::getInstance()->isServerReachable();
}

Result Session::logIn(const User& user, const std::string& password)
{
    return SessionImpl::getInstance()->logIn(user, password);
}

Result Session::logout()
{
    return SessionImpl::getInstance()->logout();
}

Result Session::verifyPassword(const std::string& password)
{
    return SessionImpl::getInstance()->verifyPassword(password);
}

bool Session::isKnownUser()
{
    return SessionImpl::getInstance()->isKnownUser();
}

Result Session::runFirstSync()
{
    // The try spans the forwarded call too, so a singleton found gone deeper down also gives
    // NotReady; other exceptions pass through.
    try {
        return SessionImpl::getInstance()->runFirstSync();
    } catch (const std::bad_weak_ptr&) {
        return Result::NotReady; // process exit
    }
}

Result Session::startSync()
{
    try {
        return SessionImpl::getInstance()->startSync();
    } catch (const std::bad_weak_ptr&) {
        return Result::NotReady;
    }
}

Result Session::stopSync()
{
    try {
        return SessionImpl::getInstance()->stopSync();
    } catch (const std::bad_weak_ptr&) {
        return Result::NotReady;
    }
}

Result Session::pauseSync()
{
    try {
        return SessionImpl::getInstance()->pauseSync();
    } catch (const std::bad_weak_ptr&) {
        return Result::NotReady;
    }
}

Result Session::resumeSync()
{
    try {
        return SessionImpl::getInstance()->resumeSync();
    } catch (const std::bad_weak_ptr&) {
        return Result::NotReady;
    }
}

Result Session::shutdown()
{
    try {
        return SessionImpl::getInstance()->shutdown();
    } catch (const std::bad_weak_ptr&) {
        return Result::NotReady;
    }
}

bool Session::hasCriticalTasks()
{
    try {
        return SessionImpl::getInstance()->hasCriticalTasks();
    } catch (const std::bad_weak_ptr&) {
        return false;
    }
}

bool Session::syncFailed()
{
    try {
        return SessionImpl::getInstance()->syncFailed();
    } catch (const std::exception&) {
        return false; // process exit
    }
}

bool Session::changesWaitForServer()
{
    // A missing pump shows as null here, not as an exception, hence no try.
    const auto pump = ProtoEventer::instanceIfAlive();
    return pump && pump->holdsRowsForTheServer();
}

bool Session::pendingEvents()
{
    // The implementation already turns its own failures into false; this catch is for the lookup
    // of the session.
    try {
        return SessionImpl::getInstance()->pendingEvents();
    } catch (const std::exception&) {
        return false; // process exit
    }
}

std::string Session::lastTransferFailure()
{
    try {
        return FileManager::getInstance()->lastFailure();
    } catch (const std::exception&) {
        return {}; // process exit
    }
}

std::string Session::connectionFailure()
{
    try {
        return SessionImpl::getInstance()->connectionFailure();
    } catch (const std::exception&) {
        return {}; // process exit
    }
}

} // namespace CQ
