// The field kinds' values over real fields of documents made at test time on the development server
// in process: text, date, check box and image fields read from and written to the kernel.
#include "Editor/TLAnnotationCheckbox.h"
#include "Editor/TLAnnotationDate.h"
#include "Editor/TLAnnotationImage.h"
#include "Editor/TLAnnotationText.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLPageItem.h"
#include "Editor/TLPageRenderSession.h"
#include "EditorRig.h"
#include "documents/AnnotationStore.h"
#include "documents/CheckboxAnnotation.h"
#include "documents/DateAnnotation.h"
#include "documents/DocumentContent.h"
#include "documents/InitialsAnnotation.h"
#include "documents/SignatureAnnotation.h"
#include "documents/TextAttrAnnotation.h"
#include "session/LegalsStorage.h"
#include "support/shell/ShellTestApp.h"

#include <ctime>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QLocale>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using CQ::Test::EditorRig;
using Owner = CQ::DocumentParticipant::ID;

namespace {

/// What a row does to the bound field before it is read again.
enum class Act
{
    Show,        // nothing
    Store,       // kernelData := input (unless null), storageDataInKernel()
    Toggle,      // requestEdit() on a check box
    Style,       // input "family|BI": family, bold, italic, then the style write
    Size,        // setFontSize(input), then the size write
    RequestEdit, // requestEdit(); its answer is the row's `edit`
};

// Fractions of the page's width and height, so the same rectangle fits a page of whatever size.
const CQ::Rect Placed{0.1, 0.2, 0.25, 0.05};
// Used both to add the participant and to build the field's owner; the two must be the same
// address or the owner would not be that signer.
const QString SignerEmail = QStringLiteral("signer@example.test");

/// The English day form the fields show, built here without the code under test.
QString english(const QDate& date)
{
    // The locale is fixed, so the expected text stays English when the process runs under a German
    // one: 2019-01-05 gives "Jan 05 2019".
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, QStringLiteral("MMM dd yyyy"));
}

/// A small opaque PNG at `path`.
bool writePng(const QString& path)
{
    // A QImage of a given size starts with undefined pixels, so the fill is what makes the picture
    // opaque and the same on each run.
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(QColor(20, 30, 200));
    return image.save(path, "PNG");
}

} // namespace

// QTest's columns carry values as QVariant, so addColumn<Act> and QFETCH need Act known to the
// meta-type system. The macro specialises a Qt template and must stand outside the anonymous
// namespace.
Q_DECLARE_METATYPE(Act)

class AnnotationKindsTest final : public QObject
{
    Q_OBJECT

private:
    // Declared before the rig that works inside it, so the folder is destroyed after the rig.
    QTemporaryDir m_folder;
    // Built in initTestCase, since it needs the folder's path, and ended in cleanupTestCase while
    // the folder still exists.
    std::optional<EditorRig> m_rig;
    // The TZ value found at the start; cleanup() writes it back after every row.
    QByteArray m_zone;

    /// The kernel's value `what` of `field`, as text.
    static QString kernelValue(const CQ::Annotation& field, const QString& what)
    {
        // The reference casts throw std::bad_cast when a row names a value its kind of field does
        // not have, so a wrong row cannot pass.
        if (what == "date")
            return QString::number(dynamic_cast<const CQ::DateAnnotation&>(field).getDate());
        if (what == "state")
            return QString::number(dynamic_cast<const CQ::CheckboxAnnotation&>(field).getState());
        if (what == "fontName")
            return QString::fromStdString(dynamic_cast<const CQ::TextAttrAnnotation&>(field).getFontName());
        if (what == "fontSize")
            return QString::number(dynamic_cast<const CQ::TextAttrAnnotation&>(field).getFontSize());
        if (what == "image") {
            // "filled" needs both a field that is not empty and an image file present on disk; a
            // path to a missing file counts as "empty".
            const auto& image = dynamic_cast<const CQ::SignatureAnnotation&>(field);
            const bool filled =
                !field.isEmpty() && QFileInfo::exists(QString::fromStdString(image.getImagePath()));
            return filled ? QStringLiteral("filled") : QStringLiteral("empty");
        }
        // Matches no row's expected value, so a mistyped name fails and shows up in the failure
        // text.
        return QStringLiteral("unknown value ") + what;
    }

    /// The item's value `what`, as text.
    static QString shownValue(TLAnnotationItem& item, const QString& what)
    {
        if (what == "kernelData")
            return item.kernelData();
        // Null for the other kinds, which then fall through to the unknown text below.
        auto* text = qobject_cast<TLAnnotationText*>(&item);
        if (text && what == "font") {
            // A plain style is written "-", so a row can expect it outright: Font1 without flags
            // reads "Font1 -", with both "Font1 BI".
            const QString flags = QString(text->isBold() ? "B" : "") + (text->isItalic() ? "I" : "");
            return text->fontFamily() + ' ' + (flags.isEmpty() ? QStringLiteral("-") : flags);
        }
        if (text && what == "fontSize")
            return QString::number(text->fontSize());
        return QStringLiteral("unknown value ") + what;
    }

    /// `expected` with the run-time tokens filled in: "today" (English) and "todayStart" (seconds of
    /// the local midnight).
    static QString expand(QString expected, const QDate& today)
    {
        // The longer token goes first, because "today" is also the start of "todayStart"; in the
        // other order the text would become a day followed by "Start".
        expected.replace(QStringLiteral("todayStart"),
                         QString::number(QDateTime(today, QTime(0, 0)).toSecsSinceEpoch()));
        expected.replace(QStringLiteral("today"), english(today));
        return expected;
    }

    /// `actual` matches `expected`, which may end in "*" for a prefix.
    static bool matches(const QString& actual, const QString& expected)
    {
        if (expected.endsWith('*'))
            return actual.startsWith(expected.chopped(1));
        return actual == expected;
    }

    /// Sets the preset "what=value" on `field` through the kernel.
    bool preset(CQ::Annotation& field, const QString& text)
    {
        // A row without a preset leaves the field as the kernel created it.
        if (text.isEmpty())
            return true;
        const QString what = text.section('=', 0, 0);
        // Takes everything after the first "=": "fontName=Font1-Regular" gives "Font1-Regular".
        const QString value = text.section('=', 1);
        if (what == "date")
            return dynamic_cast<CQ::DateAnnotation&>(field).setDate(value.toLongLong()) == CQ::Result::Ok;
        if (what == "state")
            return dynamic_cast<CQ::CheckboxAnnotation&>(field).setState(value.toUInt()) == CQ::Result::Ok;
        if (what == "fontName")
            return dynamic_cast<CQ::TextAttrAnnotation&>(field).setFontName(value.toStdString()) ==
                   CQ::Result::Ok;
        if (what == "fontSize")
            return dynamic_cast<CQ::TextAttrAnnotation&>(field).setFontSize(value.toUInt()) == CQ::Result::Ok;
        // Only checks that no signature is stored and removes nothing; it relies on cleanup()
        // having cleared the storage after the row before.
        if (what == "legals" && value == "none")
            return !CQ::LegalsStorage::hasSignature();
        if (what == "legals" && value == "stored") {
            const QString image = m_folder.filePath(QStringLiteral("stored-signature.png"));
            const QString preview = m_folder.filePath(QStringLiteral("stored-preview.png"));
            return writePng(image) && writePng(preview) &&
                   CQ::LegalsStorage::setSignature(image.toStdString(), preview.toStdString()) ==
                       CQ::Result::Ok &&
                   CQ::LegalsStorage::hasSignature();
        }
        // An unknown preset fails the row at once instead of running it on an unprepared field.
        return false;
    }

private slots:
    void initTestCase()
    {
        // The second run must really be German, or it proves nothing about English dates.
        if (qgetenv("LC_ALL").startsWith("de"))
            QCOMPARE(QLocale::system().language(), QLocale::German);
        m_zone = qgetenv("TZ");
        QVERIFY(m_folder.isValid());
        m_rig.emplace(m_folder.path());
        QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
    }

    void cleanupTestCase() { m_rig.reset(); }

    // QTest calls this after each data row, failed ones included, so neither the time zone nor a
    // stored signature reaches the next row.
    void cleanup()
    {
        qputenv("TZ", m_zone);
        // Makes the C library read TZ again; changing the environment alone may leave the old zone
        // in use.
        tzset();
        (void)CQ::LegalsStorage::removeSignature();
    }

    // `preset`, `shown` and `kernel` are written "what=value". The left part picks the value to
    // set or read, and the right part is the value itself, so one test body serves all kinds of
    // field.
    void kinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<Act>("act");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("kernel");
        QTest::addColumn<int>("edit");    // requestEdit's answer: -1 not asked
        QTest::addColumn<int>("notices"); // change notices the act sends: -1 not counted

        // Null and not merely empty: kinds() tests isNull() to decide whether to call
        // setKernelData before storing.
        const QString asShown; // null: store the shown text
        // A marker that kinds() replaces with the URL of a PNG it writes; the text must equal the
        // one compared there.
        const QString file = QStringLiteral("signature file");

        // What the field shows is what the export draws: nothing for an unset date.
        QTest::newRow("date 0 shows nothing")
            << 4 << "me"
            << "date=0" << Act::Show << asShown << QByteArray() << "kernelData="
            << "date=0" << -1 << -1;
        QTest::newRow("another signer's date 0 shows nothing")
            << 4 << "signer" << QString() << Act::Show << asShown << QByteArray() << "kernelData="
            << "date=0" << -1 << -1;
        // Nothing is typed in here: the store alone turns the unset 0 into the local midnight of
        // the current day.
        QTest::newRow("date 0 stored once holds today's start, never 0")
            << 4 << "me"
            << "date=0" << Act::Store << asShown << QByteArray() << "kernelData=today"
            << "date=todayStart" << -1 << 1;
        // 1546646400 is 2019-01-05 00:00:00 in UTC.
        QTest::newRow("Jan 05 2019 round-trips in UTC")
            << 4 << "me"
            << "date=0" << Act::Store << "Jan 05 2019" << QByteArray("UTC") << "kernelData=Jan 05 2019"
            << "date=1546646400" << -1 << 1;
        // Berlin is one hour ahead of UTC in January, so its midnight comes 3600 seconds earlier:
        // 1546646400 - 3600 = 1546642800.
        QTest::newRow("Jan 05 2019 round-trips in Berlin")
            << 4 << "me"
            << "date=0" << Act::Store << "Jan 05 2019" << QByteArray("Europe/Berlin")
            << "kernelData=Jan 05 2019"
            << "date=1546642800" << -1 << 1;
        // The preset is a valid day, so the row can tell a date left alone from one reset to 0 or
        // to today.
        QTest::newRow("Foo 99 2019 stores nothing, the notice still goes")
            << 4 << "me"
            << "date=1546646400" << Act::Store << "Foo 99 2019" << QByteArray("UTC")
            << "kernelData=Jan 05 2019"
            << "date=1546646400" << -1 << 1;
        QTest::newRow("check box unset: ticking stores 1")
            << 5 << "me"
            << "state=0" << Act::Toggle << asShown << QByteArray() << "kernelData=Checked"
            << "state=1" << 0 << 1;
        // Unticking gives 2 and not 0, which keeps a box that was unticked apart from one never
        // touched.
        QTest::newRow("check box Checked: ticking stores 2")
            << 5 << "me"
            << "state=1" << Act::Toggle << asShown << QByteArray() << "kernelData=Unchecked"
            << "state=2" << 0 << 1;
        // An empty family ends up as Font1, and the two flags become the suffix "-BoldItalic" of
        // the one name the kernel holds.
        QTest::newRow("bold italic, empty family")
            << 3 << "me" << QString() << Act::Style << "|BI" << QByteArray() << "font=Font1 BI"
            << "fontName=Font1-BoldItalic" << -1 << 0;
        QTest::newRow("Font1-Regular reads")
            << 3 << "me"
            << "fontName=Font1-Regular" << Act::Show << asShown << QByteArray() << "font=Font1 -"
            << "fontName=Font1-Regular" << -1 << -1;
        QTest::newRow("Roboto-Italic reads")
            << 3 << "me"
            << "fontName=Roboto-Italic" << Act::Show << asShown << QByteArray() << "font=Roboto I"
            << "fontName=Roboto-Italic" << -1 << -1;
        // Fractions are cut off, not rounded (13.9 gives 13, not 14), and the result is held
        // within 6 to 72.
        const struct
        {
            const char* name;
            const char* input;
            const char* stored;
        } sizes[] = {{"13.9 stored as 13", "13.9", "13"},
                     {"0 stored as 6", "0", "6"},
                     {"500 stored as 72", "500", "72"}};
        // The same number is expected from the item and the kernel, since a written size must read
        // back unchanged; the write sends no change notice.
        for (const auto& size : sizes)
            QTest::newRow(size.name) << 3 << "me"
                                     << "fontSize=12" << Act::Size << size.input << QByteArray()
                                     << QStringLiteral("fontSize=") + size.stored
                                     << QStringLiteral("fontSize=") + size.stored << -1 << 0;
        // No size write takes place, so the limit of 72 applies to the shown value only and the
        // kernel keeps its 100.
        QTest::newRow("stored 100 shown clamped, not rewritten")
            << 3 << "me"
            << "fontSize=100" << Act::Show << asShown << QByteArray() << "fontSize=72"
            << "fontSize=100" << -1 << -1;
        // requestEdit answers false because the stored signature fills the field directly, which
        // sends one notice.
        QTest::newRow("signature with one stored: filled, no window")
            << 1 << "me"
            << "legals=stored" << Act::RequestEdit << asShown << QByteArray() << "kernelData=file:///*"
            << "image=filled" << 0 << 1;
        // With nothing to fill in, requestEdit answers true and the field stays empty, so no
        // notice goes out.
        QTest::newRow("signature with none stored: the window")
            << 1 << "me"
            << "legals=none" << Act::RequestEdit << asShown << QByteArray() << "kernelData="
            << "image=empty" << 1 << 0;
        // The kernel refuses the write, and the re-read in kinds() brings the item back to empty
        // although it had been given a path.
        QTest::newRow("another signer's signature: refused, logged, notice sent")
            << 1 << "signer" << QString() << Act::Store << file << QByteArray() << "kernelData="
            << "image=empty" << -1 << 1;
    }

    void kinds()
    {
        // A fresh field of the row's kind on a fresh document, preset through the kernel, bound to its
        // kind's item; the row's act, then a re-read from the kernel: the item shows `shown`, the kernel
        // holds `kernel`, requestEdit answered `edit`, and the controller heard `notices` changes.
        QFETCH(int, kind);
        QFETCH(QString, owner);
        QFETCH(QString, preset);
        QFETCH(Act, act);
        QFETCH(QString, input);
        QFETCH(QByteArray, zone);
        QFETCH(QString, shown);
        QFETCH(QString, kernel);
        QFETCH(int, edit);
        QFETCH(int, notices);

        // Set before the document and the item exist, so each date conversion in the row uses the
        // row's zone. Rows with an empty zone keep the process's own.
        if (!zone.isEmpty()) {
            qputenv("TZ", zone);
            tzset();
        }
        const auto document = m_rig->threePages();
        QVERIFY2(document, qPrintable(m_rig->error()));
        Owner fieldOwner = EditorRig::me();
        if (owner == "signer") {
            QVERIFY(EditorRig::addSigner(*document, SignerEmail.toStdString(), CQ::Color{10, 20, 30, 255}));
            fieldOwner = Owner::fromEmail(SignerEmail.toStdString());
        }
        const CQ::Object::ID id = EditorRig::placeField(*document, kind, 0, fieldOwner, Placed);
        QVERIFY(!id.isZero());
        std::shared_ptr<CQ::Annotation> field;
        QCOMPARE(document->getContent()->getAnnotationStore()->getAnnotation(id, field), CQ::Result::Ok);
        // Done before the item is bound, so its first read already meets the preset. `this->` is
        // needed because the local `preset` hides the method.
        QVERIFY2(this->preset(*field, preset), qPrintable(preset));

        // The session, controller, page and item are declared in order of use: each is destroyed
        // before those it points to.
        TLPageRenderSession session;
        TLDocumentController controller(&session, nullptr);
        controller.setDocModel(EditorRig::modelOf(document));
        QVERIFY(EditorRig::pdfOpened(controller));
        TLPageItem page;
        page.setController(&controller);
        page.setPageIndex(0);
        QCOMPARE(controller.pageItem(0), &page);

        std::unique_ptr<TLAnnotationItem> item;
        switch (kind) {
        case 1:
            item = std::make_unique<TLAnnotationImage>();
            break;
        case 3:
            item = std::make_unique<TLAnnotationText>();
            break;
        case 4:
            item = std::make_unique<TLAnnotationDate>();
            break;
        case 5:
            item = std::make_unique<TLAnnotationCheckbox>();
            break;
        // QFAIL returns from the test, so `item` is never null below.
        default:
            QFAIL("no item for this kind");
        }
        item->setController(&controller);
        item->setAnnotationId(QString::fromStdString(id.toString()));
        QCOMPARE(item->annotation(), field);

        // Taken before the act, and `after` once the field is read again, so the two days enclose
        // every use of the current date.
        const QDate before = QDate::currentDate();
        // Created after the binding, so it counts only the signals sent from here on.
        QSignalSpy sent(&controller, &TLDocumentController::canSendChanged);
        auto* const text = qobject_cast<TLAnnotationText*>(item.get());
        int answered = -1;
        switch (act) {
        case Act::Show:
            break;
        case Act::Store:
            // QTest fails a test whose ignored message never arrives, so these calls also prove
            // that the refusal and the unreadable date are logged.
            if (input == "signature file") {
                const QString path = m_folder.filePath(QStringLiteral("drawn.png"));
                QVERIFY(writePng(path));
                input = QUrl::fromLocalFile(path).toString();
                QTest::ignoreMessage(QtDebugMsg, "kernel error: can't save signature ErrorNoAccessRights");
            } else if (input == "Foo 99 2019") {
                QTest::ignoreMessage(QtDebugMsg, "TLAnnotationDate: not a date: Foo 99 2019");
            }
            // A null input must not reach the setter, or the row would store that instead of what
            // the field shows.
            if (!input.isNull())
                item->setKernelData(input);
            item->storageDataInKernel();
            break;
        case Act::Toggle:
        case Act::RequestEdit:
            // For a check box this is the tick itself; for a signature it tells whether the window
            // is wanted.
            answered = item->requestEdit() ? 1 : 0;
            break;
        case Act::Style:
            QVERIFY(text);
            // "|BI" splits into an empty family and the flags "BI"; a letter left out clears its
            // flag.
            text->setFontFamily(input.section('|', 0, 0));
            text->setIsBold(input.section('|', 1).contains('B'));
            text->setIsItalic(input.section('|', 1).contains('I'));
            text->changeFontStyleInKernel();
            break;
        case Act::Size:
            QVERIFY(text);
            // Read as a double so that the fraction of 13.9 reaches the setter and the cut is made
            // by the code under test.
            text->setFontSize(input.toDouble());
            // The setter itself never holds a size the export cannot draw.
            QVERIFY2(text->fontSize() >= 6 && text->fontSize() <= 72,
                     qPrintable(QString::number(text->fontSize())));
            text->changeFontSizeInKernel();
            break;
        }
        // Counted before the re-read, so signals caused by the refresh are not taken for the act's
        // own.
        const int heard = sent.count();
        // Forces a read from the kernel; without it the item could pass by showing what it was
        // just given.
        item->setIsNeedUpdate(true);
        const QDate after = QDate::currentDate();

        if (edit >= 0)
            QCOMPARE(answered, edit);
        if (notices >= 0)
            QCOMPARE(heard, notices);
        const QString shownWhat = shown.section('=', 0, 0);
        const QString kernelWhat = kernel.section('=', 0, 0);
        // `this->` is needed here and on the next line, since each new variable already hides the
        // method of its name within its own initialiser.
        const QString shownValue = this->shownValue(*item, shownWhat);
        const QString kernelValue = this->kernelValue(*field, kernelWhat);
        // Midnight may fall between the act and the read: either day passes.
        const auto either = [&](const QString& actual, const QString& expected) {
            return matches(actual, expand(expected, before)) || matches(actual, expand(expected, after));
        };
        QVERIFY2(either(shownValue, shown.section('=', 1)),
                 qPrintable(shownWhat + " shows " + shownValue + ", expected " + shown));
        QVERIFY2(either(kernelValue, kernel.section('=', 1)),
                 qPrintable(kernelWhat + " holds " + kernelValue + ", expected " + kernel));
        // "Font1" is drawn in the export's own font, which the font database now knows.
        if (text && text->fontFamily() == "Font1") {
            QVERIFY(text->displayFamily() != "Font1");
            QVERIFY2(QFontDatabase().families().contains(text->displayFamily()),
                     qPrintable(text->displayFamily()));
        }
    }
};

CQ_SHELL_APP_TEST_MAIN(AnnotationKindsTest)

#include "AnnotationKindsTest.moc"
