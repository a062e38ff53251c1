#pragma once

#include <string>

namespace CQ {

/// What the application tells the kernel at start-up and again before every
/// sign-in. The storage key is a secret: it is never logged or shown.
struct SessionConfig
{
    /// The device's display name.
    std::string deviceName;
    /// The device identifier; seeds the identifier generator at log-in.
    std::string deviceID;
    /// The identifier this device signed in with before it took deviceID
    /// (a profile of an older version, known to the server by its machine's
    /// identifier); empty for none. Events the server made under it for
    /// this device's user are this device's own.
    std::string formerDeviceID;
    /// Path of the CA bundle file; its folder also holds "rootCA.crt", the
    /// root the protocol channels trust. Read once, by init(), for whichever
    /// of the two certificates below is empty; never again.
    std::string caBundlePath;
    /// The CA bundle (PEM) every HTTPS request verifies servers against;
    /// empty: the system's store.
    std::string caBundle;
    /// The root certificate (PEM) the protocol channels trust; empty: they
    /// send nothing.
    std::string rootCertificate;
    /// The signed-in user's data folder ("db" and "fs" live in it).
    std::string dataFolder;
    /// The application's private work folder.
    std::string workFolder;
    /// Kept as the application passes it and compared with the rest, but it
    /// opens nothing: the databases open with the key log-in derives from
    /// the user's private key (SessionImpl::storageKey()).
    std::string storageKey;

    friend bool operator==(const SessionConfig& a, const SessionConfig& b)
    {
        return a.deviceName == b.deviceName && a.deviceID == b.deviceID &&
               a.formerDeviceID == b.formerDeviceID && a.caBundlePath == b.caBundlePath &&
               a.caBundle == b.caBundle && a.rootCertificate == b.rootCertificate &&
               a.dataFolder == b.dataFolder && a.workFolder == b.workFolder && a.storageKey == b.storageKey;
    }
    friend bool operator!=(const SessionConfig& a, const SessionConfig& b) { return !(a == b); }
};

/// The folder of the CA bundle path with its final "/", where the protocol
/// channels find "rootCA.crt"; empty for a path without "/".
[[nodiscard]] std::string certificateFolderOf(const std::string& caBundlePath);

} // namespace CQ
