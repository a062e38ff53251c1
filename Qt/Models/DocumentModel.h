#pragma once

#include "foundation/SharedFromThis.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"

#include <memory>

#include <QDate>
#include <QObject>
#include <QString>
#include <QtGlobal>

/// The QML face of one kernel document, shared by every controller of the
/// editor (always owned by a std::shared_ptr). It answers from the bound
/// document at the moment of the question; caches answer only while no
/// document is bound. It binds once, in its constructor.
///
/// Writes: name, message and signing order go to the document (changeName,
/// changeNote, changeSignOrder) and the document is saved with the process's
/// preview provider; the change signal follows only when both succeeded, so
/// a document the user may not edit changes nothing and emits nothing. The
/// status, creation date, editable and preview setters change only this view.
///
/// Checks are false without a document or without a signed-in user number.
///
/// Threads: GUI thread only, never from a kernel listener. Reads take the
/// kernel objects' own locks on this thread; saves wait for the document
/// manager's worker (the preview provider never needs this thread).
class DocumentModel : public QObject, public CQ::SharedFromThis<DocumentModel>
{
    Q_OBJECT
    /// The identifier's 32-digit text form; "" without a document.
    Q_PROPERTY(QString docId READ docId CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(int status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QString statusToString READ statusToString NOTIFY statusStringChanged)
    Q_PROPERTY(QDate creationDate READ creationDate WRITE setCreationDate NOTIFY creationDateChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(bool hasOrder READ hasOrder WRITE setHasOrder NOTIFY hasOrderChanged)
    Q_PROPERTY(bool editable READ editable WRITE setEditable NOTIFY editableChanged)
    Q_PROPERTY(QString preview READ preview WRITE setPreview NOTIFY previewChanged)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY pageCountChanged)

public:
    /// QML's creator: binds the first document the manager lists, if any.
    explicit DocumentModel(QObject* parent = nullptr);
    /// Binds `document` (may be null: unbound).
    explicit DocumentModel(std::shared_ptr<CQ::Document> document, QObject* parent = nullptr);

    [[nodiscard]] const std::shared_ptr<CQ::Document>& document() const { return m_document; }

    [[nodiscard]] QString docId() const;
    [[nodiscard]] QString name() const;
    [[nodiscard]] int status() const;
    [[nodiscard]] QString statusToString() const;
    /// Local date of the creation time.
    [[nodiscard]] QDate creationDate() const;
    [[nodiscard]] QString message() const;
    [[nodiscard]] bool hasOrder() const;
    /// isEditableByMe() of the document.
    [[nodiscard]] bool editable() const;
    [[nodiscard]] QString preview() const { return m_preview; }
    [[nodiscard]] int pageCount() const { return m_pageCount; }

    /// "" is refused: nameChanged(the current name), nothing else.
    void setName(const QString& name);
    void setStatus(int status);
    /// Always emits, also for an equal date.
    void setCreationDate(const QDate& date);
    void setMessage(const QString& message);
    void setHasOrder(bool hasOrder);
    void setEditable(bool editable);
    void setPreview(const QString& preview);

    /// May the current user remind the participant at `signerIndex` (author,
    /// that signer's turn)? False outside the list.
    Q_INVOKABLE bool canNotify(int signerIndex) const;
    Q_INVOKABLE bool canUndo() const;
    Q_INVOKABLE bool canRedo() const;
    /// The author's draft: every signer owns a field and there is one, or the
    /// observer case (last an observer, first not a signer, the user owns a
    /// field); otherwise isReadyToSend for the current user.
    Q_INVOKABLE bool canSend() const;
    Q_INVOKABLE bool isCurrentUserAuthor() const;
    Q_INVOKABLE bool isDocumentUnread() const;

    /// The author's identifier; the no-participant value without a document.
    [[nodiscard]] CQ::DocumentParticipant::ID authorId() const;
    /// Announces the bound document's current name, message and signing order
    /// (nameChanged, messageChanged, hasOrderChanged with the values read now)
    /// after a change that came from elsewhere; writes and saves nothing.
    void reloadFromDocument();

    /// 0 "Draft", 1 "Waiting for", 2 "Completed", 3 "Archive", 5 "Template",
    /// 128 and above "Sending", anything else "Unknown".
    [[nodiscard]] static QString statusText(qint64 state);

signals:
    void nameChanged(QString name);
    void statusChanged(int status);
    void statusStringChanged(QString status);
    void messageChanged(QString message);
    void hasOrderChanged(bool hasOrder);
    void editableChanged(bool editable);
    void previewChanged(QString preview);
    void creationDateChanged(QDate creationDate);
    void pageCountChanged(int pageCount);

private:
    void bind(std::shared_ptr<CQ::Document> document);
    /// The document manager's save with the preview provider; true on Ok.
    [[nodiscard]] bool save() const;
    /// The signed-in user as a participant; false when there is none.
    [[nodiscard]] static bool currentUser(CQ::DocumentParticipant::ID& me);

    std::shared_ptr<CQ::Document> m_document;
    QString m_name;
    int m_status = 0;
    QDate m_creationDate;
    QString m_message;
    bool m_hasOrder = false;
    bool m_editable = false;
    QString m_preview;
    int m_pageCount = 0;
};
