#pragma once

#include "foundation/Result.h"
#include "records/Document.h"
#include "standins/DocumentRow.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QThreadPool>

class DocumentItemModel;
class SearchStringProvider;
class TLRemoteNotifier;

/// Stand-in until the lists issue replaces it: the signatures the shell
/// uses; records each call in StandInLog. The list's rows come from a query
/// on the controller's one worker thread; the newest answer wins. The
/// constructor starts no thread and queries nothing. GUI thread.
class DocumentsController : public QObject, public std::enable_shared_from_this<DocumentsController>
{
    Q_OBJECT
    Q_PROPERTY(int documentsType READ documentsType WRITE setDocumentsType NOTIFY documentsTypeChanged)

public:
    enum DocumentType
    {
        Documents = 0,
        Templates = 1,
        Archives = 2
    };
    Q_ENUM(DocumentType)

    /// Rows of `documentsType` whose names contain `search`, in list order.
    /// Runs on the controller's worker thread.
    using RowQuery = std::function<CQ::Result(int documentsType, const std::string& search,
                                              std::vector<DocumentRow>& rows)>;

    /// The kernel's query (document manager's findDocuments, then names).
    DocumentsController();
    explicit DocumentsController(RowQuery query, std::function<bool()> signedIn = {});
    /// Joins the worker.
    ~DocumentsController() override;

    [[nodiscard]] DocumentItemModel* itemModel() const { return m_model; }
    [[nodiscard]] int documentsType() const { return m_type; }
    /// An equal type changes nothing; another one stores, signals, reloads.
    void setDocumentsType(int type);
    /// `provider` is borrowed and outlives this object.
    void setSearchStringProvider(SearchStringProvider* provider);
    /// Cancels queued queries and joins the worker (exit routine); later
    /// updates do nothing.
    void shutdown();
    /// Waits for the queued query and its delivery (tests).
    void waitForQueries();

signals:
    void showDocumentEditor(CQ::Document::ID documentId);
    void documentsChanged();
    void documentsTypeChanged(int documentsType);

public slots:
    /// Queries the rows on the worker; the newest answer wins. Signed out:
    /// empties the rows, no query. Records "documents updateDocuments".
    void updateDocuments();
    /// Listens to the kernel (documents, session idle) and reloads; records.
    void onOpenedDocumentsScreen();
    /// Stops listening; records.
    void onClosedDocumentsScreen();

private:
    void stopListening();

    RowQuery m_query;
    std::function<bool()> m_signedIn;
    DocumentItemModel* m_model;                       // child
    SearchStringProvider* m_searchProvider = nullptr; // borrowed
    int m_type = Documents;
    quint64 m_asked = 0;
    std::atomic<bool> m_reloadPosted{false};
    std::shared_ptr<TLRemoteNotifier> m_documentsNotifier;
    std::shared_ptr<TLRemoteNotifier> m_sessionNotifier;
    QThreadPool m_worker; // one thread
    bool m_shutDown = false;
};
