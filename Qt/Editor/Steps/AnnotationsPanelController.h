#pragma once

#include "Editor/TLAnnotationText.h"
#include "records/DocumentParticipant.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractItemModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

namespace CQ {
class Annotation;
class AnnotationStore;
} // namespace CQ
class DocumentModel;
class TLDocumentController;

/// One row of the annotations panel: a field of the signed-in user (its kind,
/// its identifier's 32 hex digits, still empty, 0-based page), or in author
/// mode a palette entry (kind, key "0" to "4", true, 0). At global scope: the
/// kernel has a type of the same name in CQ, so interface code never writes
/// `using namespace CQ`.
class AnnotationData
{
public:
    AnnotationData() = default;
    AnnotationData(std::uint32_t type, QString id, bool isPlaceholder, int page);

    [[nodiscard]] std::uint32_t type() const { return m_type; }
    [[nodiscard]] const QString& id() const { return m_id; }
    [[nodiscard]] bool isPlaceholder() const { return m_isPlaceholder; }
    [[nodiscard]] int page() const { return m_page; }
    /// Why a filled field is not complete: its value cannot be drawn as it shows
    /// (AnnotationsPanelController::incompleteReason); empty when it can.
    [[nodiscard]] const QString& incompleteReason() const { return m_incompleteReason; }
    /// Filled and drawn whole.
    [[nodiscard]] bool isComplete() const { return !m_isPlaceholder && m_incompleteReason.isEmpty(); }
    void setIncompleteReason(const QString& reason) { m_incompleteReason = reason; }
    void setType(std::uint32_t type) { m_type = type; }
    void setId(const QString& id) { m_id = id; }
    void setIsPlaceholder(bool isPlaceholder) { m_isPlaceholder = isPlaceholder; }
    void setPage(int page) { m_page = page; }

    friend bool operator==(const AnnotationData& a, const AnnotationData& b)
    {
        return a.m_type == b.m_type && a.m_id == b.m_id && a.m_isPlaceholder == b.m_isPlaceholder &&
               a.m_page == b.m_page && a.m_incompleteReason == b.m_incompleteReason;
    }

private:
    std::uint32_t m_type = 0;
    QString m_id;
    bool m_isPlaceholder = true;
    int m_page = 0;
    QString m_incompleteReason;
};

Q_DECLARE_METATYPE(AnnotationData)

/// The editor's annotations panel as a flat one-column list model, in one of
/// two fill modes. Author: a palette of the five field kinds (Signature,
/// Initials, Date, Checkmark, Text; keys "0" to "4"); selecting a key asks the
/// editor controller for a new field of that kind and for its owner, every
/// time (the same key twice places two). Signer: the signed-in user's own
/// fields of the open document in the store's order, with page and emptiness;
/// selecting one scrolls the editor to it; signedAnnotationsCount counts the
/// complete ones (filled, and drawn by the outputs as the editor shows it:
/// checkValue) and follows onAnnotationChanged; a filled field that is not
/// complete says why in its row (incompleteReason).
///
/// Two participant counters for the progress view: signers (role 3) and
/// signers owning at least one field. Both read 0 and make no kernel call
/// until setDocModel has bound a document; setDocModel recounts both.
///
/// Data changes: a field turning filled or empty announces its row for role
/// 259 only. Rows are rebuilt (one reset, then one insertion of all rows)
/// only when the fill mode changes.
///
/// The editor controller is borrowed (QPointer): without it, selecting does
/// nothing and the signer rows come from the bound model's document.
///
/// Threads: GUI thread only; it never listens to the kernel itself (the step
/// menu relays field and participant events). Ownership: the step menu's
/// QObject child.
class AnnotationsPanelController final : public QAbstractItemModel
{
    Q_OBJECT
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(FillMode fillMode READ fillMode WRITE setFillMode NOTIFY fillModeChanged)
    Q_PROPERTY(int signedAnnotationsCount READ signedAnnotationsCount WRITE setSignedAnnotationsCount NOTIFY
                   signedAnnotationsCountChanged)
    Q_PROPERTY(int withAssignedAnnotationsSignersCount READ getWithAssignedAnnotationsSignersCount NOTIFY
                   withAssignedAnnotationsSignersCountChanged)
    Q_PROPERTY(int totalDocumentParticipantsCount READ getTotalDocumentParticipantsCount NOTIFY
                   totalDocumentParticipantsCountChanged)

public:
    enum FillMode
    {
        FillMode_Unknown = 0,
        FillMode_Author = 1,
        FillMode_Signer = 2,
    };
    Q_ENUM(FillMode)

    enum Roles
    {
        AnnotationTypeRole = Qt::UserRole + 1, // 257
        IdRole,                                // 258
        IsPlaceholderRole,                     // 259
        TypeStringRole,                        // 260
        PageLocationStringRole,                // 261
        AnnotationTypePreviewSourceRole,       // 262
        IncompleteReasonRole,                  // 263: why a filled field is not complete, or ""
    };

    /// "Signature", "Initials", "Text", "Date", "Checkmark" for kinds 1 to 5; a
    /// null text otherwise.
    [[nodiscard]] static QString typeString(std::uint32_t type);
    /// "/Resources/AnnotationsImages/iconAnnotation<Kind>@2x.png" for kinds 1
    /// to 5; a null text otherwise.
    [[nodiscard]] static QString previewSource(std::uint32_t type);
    /// "Page " + (page + 1).
    [[nodiscard]] static QString pageLocation(int page);
    /// The five palette rows in panel order.
    [[nodiscard]] static QList<AnnotationData> paletteRows();
    /// The field store of `model`'s document; null without a model, document
    /// or content.
    [[nodiscard]] static std::shared_ptr<CQ::AnnotationStore> storeOf(const DocumentModel* model);
    /// The signed-in user as a participant (kind 1); nothing while no user
    /// number (or number 0, which stands for nobody) is known.
    [[nodiscard]] static std::optional<CQ::DocumentParticipant::ID> signedInUser();
    /// How the outputs draw `field` on page `page` (0-based) of the editor's document
    /// (TLAnnotationText::checkValue), the page's size taken from `editor`: not known while its
    /// file opens or when it did not open; Drawn without an editor.
    [[nodiscard]] static TLAnnotationText::ValueCheck checkValue(const CQ::Annotation& field, int page,
                                                                 const TLDocumentController* editor,
                                                                 bool emptyDateBoxes = false);
    /// What a row says of a field whose value `check` found not drawn as it shows: "too long
    /// for its box: shorten it", "its box is too small for the date", "“ก” (U+0E01) cannot be
    /// drawn in a document: remove it"; empty for Drawn and PageUnknown (judged again once the
    /// pages have opened).
    [[nodiscard]] static QString incompleteReason(const TLAnnotationText::ValueCheck& check);
    /// U+ and the code point of `character`'s first character, at least four hex digits.
    [[nodiscard]] static QString codePoint(const QString& character);

    explicit AnnotationsPanelController(QObject* parent = nullptr);
    ~AnnotationsPanelController() override;

    // QAbstractItemModel (flat, one column).
    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// The editor controller that places fields and scrolls (borrowed).
    void setEditor(TLDocumentController* editor);
    /// Binds the open document (the one held: nothing), then recounts both
    /// counters.
    void setDocModel(std::shared_ptr<DocumentModel> model);
    [[nodiscard]] DocumentModel* docModel() const { return m_docModel.get(); }
    /// A field of the open document changed (local edit or kernel FieldChanged): its
    /// row's emptiness and the filled count follow.
    void onAnnotationChanged(const QString& id);
    /// The document's pages have opened: each row's fit is judged again against its page's
    /// size, unknown before (a value too long for its box then read as fitting).
    void onPagesOpened();
    [[nodiscard]] const QList<AnnotationData>& rows() const { return m_rows; }

    [[nodiscard]] int selectedIndex() const { return m_selectedIndex; }
    [[nodiscard]] FillMode fillMode() const { return m_fillMode; }
    [[nodiscard]] int signedAnnotationsCount() const { return m_signedAnnotationsCount; }
    /// Signer mode: the user's filled fields other than dates. A date of theirs holds today from
    /// the moment the editor opens the document, so it does not tell that they have begun.
    [[nodiscard]] int filledByUserCount() const;

    Q_INVOKABLE void deleteAllAnnotations();
    Q_INVOKABLE void deleteAnnotationAtIndex(int index);
    Q_INVOKABLE void deleteAnnotationWithId(QString id);
    Q_INVOKABLE int indexOfAnnotationWithId(QString id);
    /// "" outside the rows.
    Q_INVOKABLE QString annotationIdAtIndex(int index);
    Q_INVOKABLE uint annotationsCount();
    /// Signer mode: the user's fields still to complete, the rows less the completed ones (a date
    /// of theirs fills itself: complete already). What the fill progress counts down and the
    /// welcome window announces.
    Q_INVOKABLE int remainingAnnotationsCount() const;
    Q_INVOKABLE QString getSelectedAnnotationId();
    /// updateSelection, then the mode's action (place a field / scroll to it).
    Q_INVOKABLE void setSelectedAnnotationId(QString id);
    /// The selected identifier becomes `annotationId`; false when no row has
    /// it (the selected index stays). The same identifier again: the same
    /// answer, nothing emitted.
    Q_INVOKABLE bool updateSelection(QString annotationId);
    /// The selected identifier's row; all bits set when none.
    Q_INVOKABLE uint getSelectedAnnotationIndex();
    Q_INVOKABLE void selectAnnotationWithId(QString id);
    /// Recounts the signers (nothing without a document).
    Q_INVOKABLE void setTotalDocumentParticipantsCount();
    /// Recounts the signers owning a field (nothing without a document).
    Q_INVOKABLE void setWithAssignedAnnotationsSignersCount();
    Q_INVOKABLE void closeButtonDidClick();
    Q_INVOKABLE bool isAuthorFillMode();
    Q_INVOKABLE bool isSignerFillMode();

public slots:
    int getTotalDocumentParticipantsCount() const { return m_totalDocumentParticipantsCount; }
    int getWithAssignedAnnotationsSignersCount() const { return m_withAssignedAnnotationsSignersCount; }
    /// A different mode: stored, rows rebuilt, fillModeChanged.
    void setFillMode(FillMode fillMode);
    void setSelectedIndex(int selectedIndex);
    void setSignedAnnotationsCount(int signedAnnotationsCount);

signals:
    void selectedIndexChanged(int selectedIndex);
    void fillModeChanged(FillMode fillMode);
    void signedAnnotationsCountChanged(int signedAnnotationsCount);
    void withAssignedAnnotationsSignersCountChanged(int withAssignedAnnotationsSignersCount);
    void totalDocumentParticipantsCountChanged(int totalDocumentParticipantsCount);
    /// A copy of the rows after a deletion.
    void annotationsListDidChange(QList<AnnotationData> annotations);

private:
    void reloadRows();
    /// The signed-in user's fields of the bound document (filled count out).
    [[nodiscard]] QList<AnnotationData> signerRows(int& filled) const;
    [[nodiscard]] bool validRow(int row) const { return row >= 0 && row < m_rows.size(); }

    QList<AnnotationData> m_rows;
    QString m_selectedId;
    FillMode m_fillMode = FillMode_Unknown;
    int m_totalDocumentParticipantsCount = 0;
    int m_withAssignedAnnotationsSignersCount = 0;
    std::shared_ptr<DocumentModel> m_docModel;
    QPointer<TLDocumentController> m_editor;
    int m_selectedIndex = 0;
    int m_signedAnnotationsCount = 0;
};
