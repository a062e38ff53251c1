/*
 * Keeps the rows of a flat, one-column item model that shows either a fixed palette of field types
 * (author mode) or the signed-in user's own fields (signer mode). A change of mode rebuilds the
 * rows; after that, onAnnotationChanged() and onPagesOpened() bring single rows up to date from
 * the document's annotation store. The rows are a copy of the store's state, so the count of
 * completed fields is adjusted by differences as rows change. Binding a document model or an
 * editor does not rebuild the rows, so the model has to be bound before the switch to signer mode,
 * or the list stays empty.
 */
#include "Editor/Steps/AnnotationsPanelController.h"

#include "Editor/EditorGeometry.h"
#include "Editor/TLAnnotationItem.h"
#include "Editor/TLAnnotationText.h"
#include "Editor/TLDocumentController.h"
#include "Models/DocumentModel.h"
#include "Models/ParticipantRows.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentParticipantManager.h"
#include "records/AnnotationData.h"
#include "records/DocumentParticipant.h"
#include "session/Session.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <QDebug>

namespace {

// The field `id` names in `store`; null when the text or the store does not know it.
std::shared_ptr<CQ::Annotation> fieldOf(const CQ::AnnotationStore& store, const QString& id)
{
    // A text that does not parse ends the condition below before `*parsed` is read.
    const std::optional<CQ::Object::ID> parsed = EditorGeometry::fieldId(id);
    std::shared_ptr<CQ::Annotation> field;
    if (!parsed || store.getAnnotation(*parsed, field) != CQ::Result::Ok)
        return nullptr;
    return field;
}

// How many of `manager`'s participants are signers for whom `counts` holds.
template <typename Predicate>
int countSigners(CQ::DocumentParticipantManager& manager, Predicate counts)
{
    int signers = 0;
    for (std::int32_t i = 0; i < manager.count(); ++i) {
        CQ::DocumentParticipant participant;
        // The role is tested before `counts`, so the predicate sees signers only. A participant
        // that cannot be read is skipped and the count goes on.
        if (manager.getParticipantInfoAt(i, participant) == CQ::Result::Ok &&
            participant.role == CQ::DocumentParticipant::RoleSigner && counts(participant))
            ++signers;
    }
    return signers;
}

} // namespace

// The incomplete reason is not a parameter: signerRows() sets it afterwards, and only for a field
// that holds a value.
AnnotationData::AnnotationData(std::uint32_t type, QString id, bool isPlaceholder, int page)
    : m_type(type)
    , m_id(std::move(id))
    , m_isPlaceholder(isPlaceholder)
    , m_page(page)
{}

// These words are also part of the image names built by previewSource(), so changing one changes
// the image that is looked up. An unknown type gives a null string, which callers test with
// isNull().
QString AnnotationsPanelController::typeString(std::uint32_t type)
{
    switch (type) {
    case CQ::AnnotationData::TypeSignature:
        return QStringLiteral("Signature");
    case CQ::AnnotationData::TypeInitials:
        return QStringLiteral("Initials");
    case CQ::AnnotationData::TypeText:
        return QStringLiteral("Text");
    case CQ::AnnotationData::TypeDate:
        return QStringLiteral("Date");
    case CQ::AnnotationData::TypeCheckbox:
        return QStringLiteral("Checkmark");
    default:
        return {};
    }
}

QString AnnotationsPanelController::previewSource(std::uint32_t type)
{
    const QString kind = typeString(type);
    if (kind.isNull())
        return {};
    return QStringLiteral("/Resources/AnnotationsImages/iconAnnotation") + kind + QStringLiteral("@2x.png");
}

// Null as soon as one link from model to document to content is missing. The shared pointer keeps
// the store alive while the caller works with it.
std::shared_ptr<CQ::AnnotationStore> AnnotationsPanelController::storeOf(const DocumentModel* model)
{
    const auto document = model ? model->document() : nullptr;
    const auto content = document ? document->getContent() : nullptr;
    return content ? content->getAnnotationStore() : nullptr;
}

TLAnnotationText::ValueCheck AnnotationsPanelController::checkValue(const CQ::Annotation& field, int page,
                                                                    const TLDocumentController* editor,
                                                                    bool emptyDateBoxes)
{
    if (!editor)
        return {};
    // The page size is asked only of a PDF that is valid and no longer opening. Until then the
    // check runs without a size, and onPagesOpened() repeats it once the pages are there.
    std::optional<QSizeF> size;
    if (!editor->isPDFOpening() && editor->isPDFValid())
        size = editor->pageSize(page);
    return TLAnnotationText::checkValue(field, size, emptyDateBoxes);
}

QString AnnotationsPanelController::incompleteReason(const TLAnnotationText::ValueCheck& check)
{
    using Check = TLAnnotationText::ValueCheck;
    switch (check.outcome) {
    case Check::TooLong:
        return QString::fromUtf8(TLAnnotationText::TooLongText);
    case Check::DateTooLarge:
        return QString::fromUtf8(TLAnnotationText::DateTooLargeText);
    case Check::Undrawable:
        // The two-argument arg() fills both places in one pass, so a percent sign in the quoted
        // character cannot be taken for a place marker.
        return QStringLiteral("\u201C%1\u201D (%2) cannot be drawn in a document: remove it")
            .arg(check.character, codePoint(check.character));
    // An unknown page gives no reason, just like a value that fits: a row is not marked incomplete
    // merely because its page could not be measured yet.
    case Check::Drawn:
    case Check::PageUnknown:
        break;
    }
    return {};
}

QString AnnotationsPanelController::codePoint(const QString& character)
{
    // toUcs4() joins surrogate pairs, so a character outside the basic plane gives one number: an
    // emoji stored as D83D DE00 reads "U+1F600". Shorter numbers are padded to four digits, as in
    // "U+0007", and an empty text gives "U+0000".
    const QVector<uint> points = character.toUcs4();
    const uint point = points.isEmpty() ? 0 : points.front();
    return QStringLiteral("U+%1").arg(point, 4, 16, QLatin1Char('0')).toUpper();
}

std::optional<CQ::DocumentParticipant::ID> AnnotationsPanelController::signedInUser()
{
    std::int64_t user = 0;
    // A user number of 0 counts as nobody signed in, even when the call itself succeeds.
    if (CQ::Session::getUserID(user) != CQ::Result::Ok || user == 0)
        return std::nullopt;
    return CQ::DocumentParticipant::ID::fromUser(user);
}

// Pages are 0-based in the rows and 1-based on screen: page 0 reads "Page 1".
QString AnnotationsPanelController::pageLocation(int page)
{
    return QStringLiteral("Page %1").arg(page + 1);
}

// The identifiers are the rows' positions as text, not fields of a document; they must differ from
// each other, as a selection is looked up by identifier. The list order is the row order and does
// not follow the type numbers: 3 comes last. Every entry is a placeholder on page 0.
QList<AnnotationData> AnnotationsPanelController::paletteRows()
{
    return {{1, QStringLiteral("0"), true, 0},
            {2, QStringLiteral("1"), true, 0},
            {4, QStringLiteral("2"), true, 0},
            {5, QStringLiteral("3"), true, 0},
            {3, QStringLiteral("4"), true, 0}};
}

AnnotationsPanelController::AnnotationsPanelController(QObject* parent)
    : QAbstractItemModel(parent)
{}

AnnotationsPanelController::~AnnotationsPanelController() = default;

// Rows have no children, so anything below a valid parent is invalid here and counts as 0 in
// rowCount() and columnCount(). The row number is not checked against the list.
QModelIndex AnnotationsPanelController::index(int row, int column, const QModelIndex& parent) const
{
    return parent.isValid() ? QModelIndex() : createIndex(row, column);
}

QModelIndex AnnotationsPanelController::parent(const QModelIndex&) const
{
    return {};
}

int AnnotationsPanelController::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int AnnotationsPanelController::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant AnnotationsPanelController::data(const QModelIndex& index, int role) const
{
    // index() accepts any row number, so the range is checked here, before the list is read.
    if (!index.isValid() || !validRow(index.row()))
        return {};
    const AnnotationData& row = m_rows.at(index.row());
    switch (role) {
    case AnnotationTypeRole:
        return row.type();
    case IdRole:
        return row.id();
    case IsPlaceholderRole:
        return row.isPlaceholder();
    case TypeStringRole:
        return typeString(row.type());
    case PageLocationStringRole:
        return pageLocation(row.page());
    case AnnotationTypePreviewSourceRole:
        return previewSource(row.type());
    case IncompleteReasonRole:
        return row.incompleteReason();
    default:
        return {};
    }
}

QHash<int, QByteArray> AnnotationsPanelController::roleNames() const
{
    // A QML delegate reads the roles by these names, so renaming one breaks the delegates that use
    // it.
    return {{AnnotationTypeRole, "annotationType"},
            {IdRole, "id"},
            {IsPlaceholderRole, "isPlaceholder"},
            {TypeStringRole, "typeString"},
            {PageLocationStringRole, "pageLocationString"},
            {AnnotationTypePreviewSourceRole, "annotationTypePreviewSource"},
            {IncompleteReasonRole, "incompleteReason"}};
}

// Rows that exist already keep the reasons found with the previous editor until they are checked
// again, as onPagesOpened() does.
void AnnotationsPanelController::setEditor(TLDocumentController* editor)
{
    m_editor = editor;
}

void AnnotationsPanelController::setDocModel(std::shared_ptr<DocumentModel> model)
{
    if (model == m_docModel)
        return;
    m_docModel = std::move(model);
    // Only the two signer counters follow the new model at once. The rows and the selection stay
    // as they were until reloadRows() or a change to a field.
    setTotalDocumentParticipantsCount();
    setWithAssignedAnnotationsSignersCount();
}

void AnnotationsPanelController::onPagesOpened()
{
    // The identifiers are copied first because onAnnotationChanged() emits signals, and a slot may
    // change m_rows during the loop. An identifier whose row has gone by then is ignored.
    QStringList ids;
    for (const AnnotationData& row : m_rows)
        ids << row.id();
    for (const QString& id : ids)
        onAnnotationChanged(id);
}

void AnnotationsPanelController::onAnnotationChanged(const QString& id)
{
    const int row = indexOfAnnotationWithId(id);
    if (row < 0)
        return;
    const auto store = storeOf(m_docModel.get());
    const auto field = store ? fieldOf(*store, id) : nullptr;
    if (!field)
        return;
    AnnotationData& data = m_rows[row];
    const bool empty = field->isEmpty();
    // An empty field has nothing to measure, so clearing a value also clears its reason.
    const QString reason = empty ? QString() : incompleteReason(checkValue(*field, data.page(), m_editor));
    if (empty == data.isPlaceholder() && reason == data.incompleteReason())
        return;
    // Completeness and the changed roles are taken before the setters below overwrite the old
    // state. The counter then moves by the difference: from 3 it goes to 2 when this row stops
    // being complete, to 4 when it becomes complete, and stays at 3 otherwise.
    const bool wasComplete = data.isComplete();
    QVector<int> roles;
    if (empty != data.isPlaceholder())
        roles << IsPlaceholderRole;
    if (reason != data.incompleteReason())
        roles << IncompleteReasonRole;
    data.setIsPlaceholder(empty);
    data.setIncompleteReason(reason);
    if (wasComplete != data.isComplete())
        setSignedAnnotationsCount(m_signedAnnotationsCount + (wasComplete ? -1 : 1));
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, roles);
}

void AnnotationsPanelController::deleteAllAnnotations()
{
    // An empty list would give beginRemoveRows() a last row of -1, which is not a valid range.
    if (m_rows.isEmpty())
        return;
    beginRemoveRows({}, 0, static_cast<int>(m_rows.size()) - 1);
    m_rows.clear();
    endRemoveRows();
    emit annotationsListDidChange(m_rows);
}

void AnnotationsPanelController::deleteAnnotationAtIndex(int index)
{
    if (!validRow(index))
        return;
    // Views must hear of the removal before the list changes and again after it. The list's own
    // signal comes last, so its listeners see a model that is consistent again.
    beginRemoveRows({}, index, index);
    m_rows.removeAt(index);
    endRemoveRows();
    emit annotationsListDidChange(m_rows);
}

void AnnotationsPanelController::deleteAnnotationWithId(QString id)
{
    const int row = indexOfAnnotationWithId(id);
    if (row >= 0)
        deleteAnnotationAtIndex(row);
}

int AnnotationsPanelController::indexOfAnnotationWithId(QString id)
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).id() == id)
            return row;
    }
    return -1;
}

QString AnnotationsPanelController::annotationIdAtIndex(int index)
{
    return validRow(index) ? m_rows.at(index).id() : QString();
}

uint AnnotationsPanelController::annotationsCount()
{
    return static_cast<uint>(m_rows.size());
}

int AnnotationsPanelController::remainingAnnotationsCount() const
{
    // The completed count can exceed the rows: it survives a switch to the author's palette, where
    // 5 rows and a count of 7 would give -2 without the lower limit.
    return std::max(0, static_cast<int>(m_rows.size()) - m_signedAnnotationsCount);
}

QString AnnotationsPanelController::getSelectedAnnotationId()
{
    return m_selectedId;
}

// The row's action runs on each call, even when that row is selected already, so an author can
// place the same type twice and a signer can return to a field. An identifier without a row is
// remembered but starts nothing.
void AnnotationsPanelController::setSelectedAnnotationId(QString id)
{
    if (!updateSelection(id))
        return;
    // The row of `id` itself: the selected index stays behind when an unknown identifier was selected.
    const AnnotationData& row = m_rows.at(indexOfAnnotationWithId(id));
    if (m_fillMode == FillMode_Author) {
        qDebug(" --- qt --- Author mode");
        // A type without a text is logged but not passed to the editor.
        const QString kind = typeString(row.type());
        if (!kind.isNull() && m_editor)
            m_editor->createAnnotationAndDisplayChooseAnnotationOwnerPanel(static_cast<int>(row.type()));
        qDebug(" --- qt --- did select annotation with type: %s",
               kind.isNull() ? "Anknown annotation type" : qUtf8Printable(kind));
        return;
    }
    qDebug(" --- qt --- Signer mode");
    qDebug(" --- qt --- did select annotation at index: %d", m_selectedIndex);
    if (m_editor)
        m_editor->goToPage(row.page(), id);
}

bool AnnotationsPanelController::updateSelection(QString annotationId)
{
    // Asked of the rows every time: an identifier no row has stays unknown when it comes again.
    const int index = indexOfAnnotationWithId(annotationId);
    // Moved only after the lookup, which still needs the text. The identifier is kept even when no
    // row has it, so getSelectedAnnotationId() returns what was last asked for.
    m_selectedId = std::move(annotationId);
    if (index < 0)
        return false;
    setSelectedIndex(index);
    return true;
}

uint AnnotationsPanelController::getSelectedAnnotationIndex()
{
    // When no row has the selected identifier, the -1 becomes the largest uint, so the result is a
    // row only if it is below annotationsCount().
    return static_cast<uint>(indexOfAnnotationWithId(m_selectedId));
}

void AnnotationsPanelController::selectAnnotationWithId(QString id)
{
    setSelectedAnnotationId(std::move(id));
}

void AnnotationsPanelController::setTotalDocumentParticipantsCount()
{
    // Before a model is bound there is nothing to count: the counter stays as it is.
    const auto manager = ParticipantRows::managerOf(m_docModel.get());
    if (!manager)
        return;
    qDebug("setTotalDocumentParticipantsCount");
    const int signers = countSigners(*manager, [](const CQ::DocumentParticipant&) { return true; });
    if (signers == m_totalDocumentParticipantsCount)
        return;
    m_totalDocumentParticipantsCount = signers;
    emit totalDocumentParticipantsCountChanged(signers);
}

void AnnotationsPanelController::setWithAssignedAnnotationsSignersCount()
{
    const auto manager = ParticipantRows::managerOf(m_docModel.get());
    const auto store = storeOf(m_docModel.get());
    if (!manager || !store)
        return;
    qDebug("setWithAssignedAnnotationsSignersCount");
    // A signer counts from the first assigned field on. With three signers, one of them without a
    // field, this gives 2 while the total stays 3.
    const int signers = countSigners(*manager, [&store](const CQ::DocumentParticipant& participant) {
        return !store->getAnnotationIDsForUser(participant.id).empty();
    });
    if (signers == m_withAssignedAnnotationsSignersCount) {
        qDebug("m_withAssignedAnnotationsSignersCount == withAssignedAnnotationsSignersCount == %d", signers);
        return;
    }
    m_withAssignedAnnotationsSignersCount = signers;
    emit withAssignedAnnotationsSignersCountChanged(signers);
    qDebug("setWithAssignedAnnotationsSignersCount - result is %d", signers);
}

void AnnotationsPanelController::closeButtonDidClick()
{
    qDebug(" --- qt --- closeButtonDidClick:");
}

bool AnnotationsPanelController::isAuthorFillMode()
{
    return m_fillMode == FillMode_Author;
}

bool AnnotationsPanelController::isSignerFillMode()
{
    return m_fillMode == FillMode_Signer;
}

void AnnotationsPanelController::setFillMode(FillMode fillMode)
{
    // Setting the current mode again is not a refresh: the rows are left alone.
    if (fillMode == m_fillMode)
        return;
    m_fillMode = fillMode;
    // The rows are rebuilt before the signal, so its listeners already find those of the new mode.
    reloadRows();
    emit fillModeChanged(fillMode);
}

// Stores and announces the number only: the selected identifier does not change and the row's
// action does not run.
void AnnotationsPanelController::setSelectedIndex(int selectedIndex)
{
    if (selectedIndex == m_selectedIndex)
        return;
    m_selectedIndex = selectedIndex;
    emit selectedIndexChanged(selectedIndex);
}

int AnnotationsPanelController::filledByUserCount() const
{
    if (m_fillMode != FillMode_Signer)
        return 0;
    return static_cast<int>(std::count_if(m_rows.cbegin(), m_rows.cend(), [](const AnnotationData& row) {
        // Dates are left out, while a value with an incomplete reason still counts: a filled
        // signature, a text that is too long and a filled date give 2.
        return !row.isPlaceholder() && row.type() != TLAnnotationItem::AnnotationDate;
    }));
}

void AnnotationsPanelController::setSignedAnnotationsCount(int signedAnnotationsCount)
{
    if (signedAnnotationsCount == m_signedAnnotationsCount)
        return;
    m_signedAnnotationsCount = signedAnnotationsCount;
    emit signedAnnotationsCountChanged(signedAnnotationsCount);
}

void AnnotationsPanelController::reloadRows()
{
    // The old rows leave through a reset and the new ones arrive as an insertion. In between the
    // model is truly empty, and the new list is built aside, so views never see it half filled.
    beginResetModel();
    m_rows.clear();
    endResetModel();

    QList<AnnotationData> rows;
    if (m_fillMode == FillMode_Author) {
        // The author's palette leaves the signer's filled count as it was.
        rows = paletteRows();
    } else if (m_fillMode == FillMode_Signer) {
        int filled = 0;
        rows = signerRows(filled);
        // If the count changes, its signal goes out while m_rows is still empty: a listener that
        // calls remainingAnnotationsCount() at that moment gets 0.
        setSignedAnnotationsCount(filled);
    }
    // Nothing to insert: beginInsertRows() would otherwise get a last row of -1.
    if (rows.isEmpty())
        return;
    beginInsertRows({}, 0, static_cast<int>(rows.size()) - 1);
    m_rows = std::move(rows);
    endInsertRows();
}

QList<AnnotationData> AnnotationsPanelController::signerRows(int& filled) const
{
    // Set before the early returns, so that without a user or a store the caller gets 0 along with
    // the empty list.
    filled = 0;
    const std::optional<CQ::DocumentParticipant::ID> me = signedInUser();
    const auto store = storeOf(m_docModel.get());
    if (!me || !store)
        return {};
    QList<AnnotationData> rows;
    for (const CQ::Object::ID& id : store->getAnnotationIDsForUser(*me)) {
        std::shared_ptr<CQ::Annotation> field;
        // A field that cannot be read, or whose page is unknown, is left out alone; the user's
        // other fields are still listed.
        if (store->getAnnotation(id, field) != CQ::Result::Ok || !field) {
            qDebug("*Warning!!! fill panel: unknown annotation id");
            continue;
        }
        std::uint32_t page = 0;
        if (store->getAnnotationPage(id, page) != CQ::Result::Ok) {
            qDebug("*Warning!!! fill panel: unknown page for annotation id");
            continue;
        }
        const bool empty = field->isEmpty();
        AnnotationData row(static_cast<std::uint32_t>(field->getType()),
                           QString::fromStdString(id.toString()), empty, static_cast<int>(page));
        // The same rule as in onAnnotationChanged(): only a field with a value is checked. The two
        // must agree, or the first notice about an unchanged field would alter its row.
        if (!empty)
            row.setIncompleteReason(incompleteReason(checkValue(*field, row.page(), m_editor)));
        // This is the starting count that onAnnotationChanged() later moves by one, so both have
        // to judge a row by isComplete().
        if (row.isComplete())
            ++filled;
        rows.append(row);
    }
    return rows;
}
