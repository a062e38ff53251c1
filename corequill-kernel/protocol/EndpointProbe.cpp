/*
 * Probes endpoints by opening a bare TCP connection and closing it again. someEndpointListens()
 * resolves each endpoint in list order and hands the resulting addresses one by one to
 * addressListens(), which makes a non-blocking connect and waits for it with poll(). The first
 * address that accepts ends the search, and nothing is kept between calls.
 */
#include "protocol/EndpointProbe.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace CQ {

namespace {

bool addressListens(const addrinfo& address, std::chrono::milliseconds timeout)
{
    const int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return false;
    bool connected = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
    // EINPROGRESS means the connect goes on in the background; another error is final. Writability
    // alone only says that the attempt has ended, so SO_ERROR must also read 0.
    if (!connected && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::poll(&waiting, 1, static_cast<int>(timeout.count())) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(fd);
    return connected;
}

} // namespace

bool someEndpointListens(const std::vector<Endpoint>& endpoints, std::chrono::milliseconds timeout)
{
    for (const Endpoint& endpoint : endpoints) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        // A name that does not resolve only rules out this endpoint.
        if (::getaddrinfo(endpoint.address.c_str(), endpoint.port.c_str(), &hints, &found) != 0)
            continue;
        bool listens = false;
        for (const addrinfo* address = found; address && !listens; address = address->ai_next)
            listens = addressListens(*address, timeout);
        ::freeaddrinfo(found);
        if (listens)
            return true;
    }
    return false;
}

} // namespace CQ
