// The lists' QML tests' entry point: the real documents controller and its
// model over a table of eight rows (states mixed, two local, one with
// failed transfers, one with a preview written to a temporary folder), published as the application
// publishes them, plus the table's and the controllers' counters
// ("tableSource"); the real add-templates controller and its model over the
// same table; and a recording contacts controller with its real list model.
#include "Editor/Steps/ChooseSignerController.h"
#include "Lists/AddTemplatesController.h"
#include "Lists/DocumentsController.h"
#include "QuickTestSetup.h"
#include "RecordingContactsController.h"
#include "lists/TableRowSource.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include <QImage>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

namespace {

// 5 March 2024 00:00 UTC; the tests run in UTC (main()).
constexpr std::int64_t kCreated = 1709596800;

DocumentRow row(std::uint32_t n, const char* name, CQ::Document::State state)
{
    DocumentRow r;
    r.id = CQ::Object::ID(0x1157, 0, 0, n);
    r.valid = true;
    r.name = QString::fromUtf8(name);
    r.creationTime = kCreated + static_cast<std::int64_t>(n) * 86400;
    r.state = state;
    r.authorIsMe = true;
    r.canArchive = true;
    return r;
}

/// A small PNG in `folder`, as the previews are; empty when it cannot be written.
QString writePreview(const QTemporaryDir& folder)
{
    QImage image(40, 56, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QString path = folder.filePath(QStringLiteral("preview.png"));
    return folder.isValid() && image.save(path, "PNG") ? path : QString();
}

std::vector<DocumentRow> tableRows(const QString& preview)
{
    std::vector<DocumentRow> rows{row(0, "Alpha", 0),  row(1, "Bravo", 1), row(2, "Charlie", 1),
                                  row(3, "Delta", 2),  row(4, "Echo", 3),  row(5, "Foxtrot", 5),
                                  row(6, "Golf", 128), row(7, "Hotel", 0)};
    rows[1].waitingForMe = true;
    rows[1].unread = true;
    rows[2].local = true;
    rows[5].local = true;
    rows[6].contentFlags = 6; // transferring
    rows[6].progress = 0.4;
    rows[7].hasErrors = true;
    rows[7].previewPath = preview;
    return rows;
}

/// The table's and the controllers' counters for QML.
class TableCounters final : public QObject
{
    Q_OBJECT

public:
    TableCounters(const CQ::Test::TableRowSource& table, const DocumentsController& documents,
                  const AddTemplatesController& templates, QString preview)
        : m_table(table)
        , m_documents(documents)
        , m_templates(templates)
        , m_preview(std::move(preview))
    {}
    /// The path of the one row's preview file.
    Q_INVOKABLE QString preview() const { return m_preview; }
    Q_INVOKABLE int reads() const { return m_table.reads(); }
    Q_INVOKABLE int finds() const { return m_table.finds(); }
    /// The documents controller's row and selection actions asked so far.
    Q_INVOKABLE int actions() const { return static_cast<int>(m_documents.actionsAsked()); }
    /// The add-templates controller's downloads asked so far.
    Q_INVOKABLE int fetches() const { return static_cast<int>(m_templates.fetchesAsked()); }

private:
    const CQ::Test::TableRowSource& m_table;
    const DocumentsController& m_documents;
    const AddTemplatesController& m_templates;
    QString m_preview;
};

struct StandIns
{
    QTemporaryDir folder;
    QString preview = writePreview(folder);
    std::shared_ptr<CQ::Test::TableRowSource> table = [this] {
        auto made = std::make_shared<CQ::Test::TableRowSource>();
        made->setRows(tableRows(preview));
        return made;
    }();
    DocumentsController controller{table};
    AddTemplatesController templates{table};
    TableCounters counters{*table, controller, templates, preview};
    RecordingContactsController contacts;
    // No document: the dialog's QML alone (busy indicator, warnings).
    ChooseSignerController chooseSigner;

    StandIns()
    {
        controller.updateDocuments();
        contacts.fillSample();
    }

    QuickTestSetup::Published published()
    {
        return {{"documentsController", &controller},
                {"abstractItemModel", controller.itemModel()},
                {"addTemplatesController", &templates},
                {"addTemplatesItemModel", templates.itemModel()},
                {"tableSource", &counters},
                {"contactsController", &contacts},
                {"contactListModel", contacts.contactListModel()},
                {"chooseSignerController", &chooseSigner}};
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Dates are shown in local time: fix the zone before Qt reads it.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return runQuickTests<StandIns>(argc, argv, "ListsQml", QUICK_TEST_SOURCE_DIR);
}

#include "ListsQmlMain.moc"
