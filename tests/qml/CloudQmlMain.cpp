// The cloud dialog's QML tests' entry point: the real controller over the real
// Google Drive client, authorised through the fake browser against the Google
// Drive peer, published as the application publishes it, plus a helper
// ("cloudTestHelper") that signs the client out between cases and counts the
// peer's API requests, and saves a window's screenshot. The peer's root holds "Contracts" (a PDF and a PNG)
// and the empty folder "Empty".
#include "Cloud/AddDocumentsFromRemoteStoragesController.h"
#include "Cloud/GoogleDriveApiController.h"
#include "QuickTestSetup.h"
#include "cloud/CloudRig.h"
#include "support/shell/QuickFind.h"

#include <QObject>
#include <QQuickWindow>

namespace {

/// What the QML cases ask of the peer and the client.
class CloudTestHelper final : public QObject
{
    Q_OBJECT

public:
    explicit CloudTestHelper(CQ::Test::CloudRig& rig)
        : m_rig(rig)
    {}

    /// Forgets the client's authorisation, so the next start grants again.
    Q_INVOKABLE void resetClient() { GoogleDriveApiController::instance()->reset(); }
    /// The peer's API requests so far.
    Q_INVOKABLE int requests() const { return static_cast<int>(m_rig.peer.api().requestCount()); }
    /// Saves `window`'s picture as `name` in the tests' output folder: its path, empty on failure.
    Q_INVOKABLE QString screenshot(QObject* window, const QString& name) const
    {
        return CQ::Test::Quick::saveScreenshot(qobject_cast<QQuickWindow*>(window), name);
    }

private:
    CQ::Test::CloudRig& m_rig;
};

struct StandIns
{
    CQ::Test::CloudRig rig;
    CloudTestHelper helper{rig};
    AddDocumentsFromRemoteStoragesController controller;

    StandIns()
    {
        rig.peer.addFolder("root", "contracts", "Contracts");
        rig.peer.addFile("contracts", "lease", "Lease.pdf", "application/pdf", "%PDF-1.4\n");
        rig.peer.addFile("contracts", "photo", "Photo.png", "image/png", "png");
        rig.peer.addFolder("root", "empty", "Empty");
        GoogleDriveApiController::resetInstanceForTest(rig.config());
    }

    ~StandIns() { GoogleDriveApiController::resetInstanceForTest(); }

    QuickTestSetup::Published published()
    {
        return {{"addDocumentsFromRemoteStoragesController", &controller}, {"cloudTestHelper", &helper}};
    }
};

} // namespace

int main(int argc, char** argv)
{
    return runQuickTests<StandIns>(argc, argv, "CloudQml", QUICK_TEST_SOURCE_DIR);
}

#include "CloudQmlMain.moc"
