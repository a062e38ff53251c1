#pragma once

#include "StepsRig.h"
#include "records/Document.h"

#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QTemporaryDir>

namespace CQ::Test {

/// Documents that another account sends to the signed-in demo account: the
/// server's signer account, in a SecondDevice process of its own, makes a
/// three-page document, invites the demo account as its signer, places the
/// fields of `fields` and sends it; this side waits until its kernel holds the
/// document with its content local. GUI thread (the event loop runs while
/// waiting); one StepsRig (started) per process.
///
/// `fields`: comma-separated "kind:page:owner[:width]", owner "to" (the demo
/// account), "from" (the sender: its text fields hold a sentence, its dates
/// today) or "none" (nobody), width a fraction of the page's (0.3 unless
/// given), e.g. "1:0:to,4:0:to:0.05,3:2:from,5:0:none".
///
///     CQ::Test::ReceivedDocuments received(m_folder.path());
///     auto document = received.send("1:0:to,5:0:none", 120000);
///     QVERIFY2(document, qPrintable(received.error()));
class ReceivedDocuments
{
public:
    /// `folder`: where the second device keeps its data and the PDF is written.
    explicit ReceivedDocuments(const QString& folder);

    /// The received document, or null with error(); each call sends a new one.
    [[nodiscard]] std::shared_ptr<Document> send(const QString& fields, int timeoutMs);
    /// As send(), but the other account leaves its document a draft: the demo
    /// account is invited to a draft that is not sent.
    [[nodiscard]] std::shared_ptr<Document> sharedDraft(const QString& fields, int timeoutMs);
    /// As the demo account on another device: invites `email` as a signer of
    /// the document named `name` with the fields of `fields` (owner "to" is
    /// `email`), pushed; false with error().
    [[nodiscard]] bool inviteFromAnotherDevice(const QString& name, const QString& email,
                                               const QString& fields, int timeoutMs);
    [[nodiscard]] const QString& error() const { return m_error; }

private:
    /// The second device's `action` ("send" or "share") over a new three-page document.
    [[nodiscard]] std::shared_ptr<Document> receive(const QString& action, const QString& fields,
                                                    int timeoutMs);

    QString m_folder;
    QString m_error;
    int m_sent = 0;
};

/// The base of a test class over received documents: its initTestCase starts
/// a StepsRig over a temporary folder (the application's resources loaded for
/// the field kinds' icons) and the ReceivedDocuments beside it; its
/// cleanupTestCase drops both, the documents' sender first. A derived class
/// adds its test slots and reaches the three members.
class ReceivedDocumentsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

protected:
    QTemporaryDir m_folder;
    std::optional<StepsRig> m_rig;
    std::optional<ReceivedDocuments> m_received;
};

} // namespace CQ::Test
