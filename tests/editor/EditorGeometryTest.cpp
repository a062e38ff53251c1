// The editor's arithmetic without items or kernel: fuzzy equality, frames and page fractions, the
// size and place of a new field, the visible part of a page, identifier texts, owner colour and
// badge names.
#include "Editor/EditorGeometry.h"

#include "../shell/ShellTestMain.h"

#include <vector>

#include <QObject>
#include <QtTest>

Q_DECLARE_METATYPE(CQ::Rect)

namespace {

const QSizeF Letter(612, 792);

} // namespace

class EditorGeometryTest final : public QObject
{
    Q_OBJECT

private slots:
    void fuzzy_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("zeros") << 0.0 << 0.0 << true;
        QTest::newRow("within 1e-12") << 1.0 << 1.0 + 1e-13 << true;
        QTest::newRow("beyond 1e-12") << 1.0 << 1.0 + 1e-11 << false;
        QTest::newRow("zero and tiny") << 0.0 << 1e-300 << false;
        QTest::newRow("negatives") << -2.5 << -2.5 << true;
        QTest::newRow("opposite signs") << 1.5 << -1.5 << false;
    }

    // Doubles, rectangles of both kinds: one differing component is enough to differ.
    void fuzzy()
    {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(bool, equal);
        QCOMPARE(EditorGeometry::fuzzyEqual(a, b), equal);
        QCOMPARE(EditorGeometry::fuzzyEqual(b, a), equal);
        for (int component = 0; component < 4; ++component) {
            double left[4] = {0.1, 0.2, 0.3, 0.4};
            double right[4] = {0.1, 0.2, 0.3, 0.4};
            left[component] = a;
            right[component] = b;
            QCOMPARE(EditorGeometry::fuzzyEqual(CQ::Rect{left[0], left[1], left[2], left[3]},
                                                CQ::Rect{right[0], right[1], right[2], right[3]}),
                     equal);
            QCOMPARE(EditorGeometry::fuzzyEqual(QRectF(left[0], left[1], left[2], left[3]),
                                                QRectF(right[0], right[1], right[2], right[3])),
                     equal);
        }
    }

    void frames_data()
    {
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<CQ::Rect>("kernel");
        QTest::addColumn<QRect>("frame");
        QTest::newRow("letter field") << Letter << CQ::Rect{0.1, 0.2, 0.25, 0.05} << QRect(61, 158, 153, 39);
        QTest::newRow("toward zero") << Letter << CQ::Rect{-0.001, -0.001, 0.9999, 0.9999}
                                     << QRect(0, 0, 611, 791);
        QTest::newRow("whole page") << Letter << CQ::Rect{0, 0, 1, 1} << QRect(0, 0, 612, 792);
        QTest::newRow("A4 field") << QSizeF(595.276, 841.89) << CQ::Rect{0.1, 0.2, 0.25, 0.05}
                                  << QRect(59, 168, 148, 42);
        // A frame whose fractions were kept in single precision (as the kernel's
        // records travel) reads back the same: 338 / 612 comes back as 337.99999...
        const auto single = [](double points, double side) { return double(float(points / side)); };
        QTest::newRow("single precision")
            << Letter << CQ::Rect{single(338, 612), single(421, 792), single(100, 612), single(300, 792)}
            << QRect(338, 421, 100, 300);
    }

    // Kernel fractions to a frame truncate each product on its own; the frame back to fractions is
    // its own four values over the page (QRect's width, not right - left), and reads back unchanged.
    void frames()
    {
        QFETCH(QSizeF, page);
        QFETCH(CQ::Rect, kernel);
        QFETCH(QRect, frame);
        QCOMPARE(EditorGeometry::frameFromKernel(kernel, page), frame);
        const CQ::Rect back = EditorGeometry::kernelFromFrame(frame, page);
        QCOMPARE(back, (CQ::Rect{frame.x() / page.width(), frame.y() / page.height(),
                                 frame.width() / page.width(), frame.height() / page.height()}));
        QCOMPARE(EditorGeometry::frameFromKernel(back, page), frame);
    }

    void newFields_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::newRow("text") << 3 << 122.4 << 24.48;
        QTest::newRow("date") << 4 << 91.8 << 45.9;
        QTest::newRow("checkbox") << 5 << 21.42 << 21.42;
        QTest::newRow("signature") << 1 << 79.56 << 59.67;
        QTest::newRow("initials") << 2 << 79.56 << 59.67;
    }

    // A new field's size by kind, centred in the visible part: the whole page, then its top-left
    // quarter.
    void newFields()
    {
        QFETCH(int, type);
        QFETCH(double, width);
        QFETCH(double, height);
        const struct
        {
            QRectF visible;
            QPointF centre;
        } places[] = {{QRectF(0, 0, 612, 792), {306, 396}}, {QRectF(0, 0, 306, 396), {153, 198}}};
        for (const auto& place : places) {
            const CQ::Rect r = EditorGeometry::newFieldRect(type, Letter, place.visible);
            QVERIFY(qAbs(r.width * 612 - width) < 1e-3);
            QVERIFY(qAbs(r.height * 792 - height) < 1e-3);
            QVERIFY(qAbs((r.x + r.width / 2) * 612 - place.centre.x()) < 1e-3);
            QVERIFY(qAbs((r.y + r.height / 2) * 792 - place.centre.y()) < 1e-3);
        }
        if (type == 3) {
            const CQ::Rect r = EditorGeometry::newFieldRect(type, Letter, QRectF(0, 0, 612, 792));
            QCOMPARE(qRound(r.x * 1e5), 40000);
            QCOMPARE(qRound(r.y * 1e5), 48455);
            QCOMPARE(qRound(r.width * 1e5), 20000);
            QCOMPARE(qRound(r.height * 1e5), 3091);
        }
    }

    void newFieldsInSight_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QRectF>("visible");
        QTest::newRow("signature, strip at the bottom") << 1 << QRectF(0, 782, 612, 10);
        QTest::newRow("text, strip at the top") << 3 << QRectF(0, 0, 612, 8);
        QTest::newRow("date, strip at the right") << 4 << QRectF(600, 0, 12, 792);
        QTest::newRow("checkbox, strip at the left") << 5 << QRectF(0, 300, 10, 200);
        QTest::newRow("signature, middle band") << 1 << QRectF(0, 300, 612, 200);
    }

    // A new field is wholly on its page and overlaps the visible part, also when only a strip
    // of the page is shown (it would stick out of the page, centred on the strip); a field
    // that fits the visible part lies in it.
    void newFieldsInSight()
    {
        QFETCH(int, type);
        QFETCH(QRectF, visible);
        const CQ::Rect r = EditorGeometry::newFieldRect(type, Letter, visible);
        const QRectF field(r.x * 612, r.y * 792, r.width * 612, r.height * 792);
        const QRectF page(QPointF(0, 0), Letter);
        QVERIFY2(page.adjusted(-1e-3, -1e-3, 1e-3, 1e-3).contains(field),
                 qPrintable(QStringLiteral("%1 %2 %3 %4")
                                .arg(field.x())
                                .arg(field.y())
                                .arg(field.width())
                                .arg(field.height())));
        QVERIFY(field.intersects(visible));
        if (field.width() <= visible.width() && field.height() <= visible.height())
            QVERIFY(visible.adjusted(-1e-3, -1e-3, 1e-3, 1e-3).contains(field));
    }

    // Fields placed one after another in one view, each knowing those before it: the first is
    // centred, the next ones overlap none before them, owner labels (18 points above each field)
    // included, while the view has room (the first `roomFor` of each kind), none ever lands
    // with its top-left corner on another's, and all stay in the visible part.
    void newFieldsAvoidEachOther()
    {
        const QRectF visible(0, 300, 612, 200);
        const struct
        {
            int type;
            int roomFor;
        } kinds[] = {{1, 6}, {3, 9}, {4, 6}, {5, 40}};
        for (const auto& kind : kinds) {
            std::vector<QRectF> taken;
            for (int n = 0; n < 40; ++n) {
                const CQ::Rect r = EditorGeometry::newFieldRect(kind.type, Letter, visible, taken);
                const QRectF field(r.x * 612, r.y * 792, r.width * 612, r.height * 792);
                const QString where = QStringLiteral("kind %1, field %2").arg(kind.type).arg(n);
                if (n == 0)
                    QVERIFY(qAbs(field.center().y() - 400) < 1e-3);
                QVERIFY(visible.adjusted(-1e-3, -1e-3, 1e-3, 1e-3).contains(field));
                for (const QRectF& other : taken) {
                    QVERIFY2(qAbs(other.x() - field.x()) >= 0.5 || qAbs(other.y() - field.y()) >= 0.5,
                             qPrintable(where));
                    const QRectF common =
                        other.adjusted(0, -18, 0, 0).intersected(field.adjusted(0, -18, 0, 0));
                    if (n < kind.roomFor)
                        QVERIFY2(common.width() <= 0.5 || common.height() <= 0.5, qPrintable(where));
                }
                taken.push_back(field);
            }
        }
    }

    // The viewport in document points minus the page's scroll point, clipped to the page; without a
    // scroll point (no page item), or with the page out of the viewport, the whole page.
    void visibleParts()
    {
        const QRectF viewport(0, 1000, 612, 500);
        QCOMPARE(EditorGeometry::visiblePart(viewport, std::nullopt, Letter), QRectF(0, 0, 612, 792));
        QCOMPARE(EditorGeometry::visiblePart(viewport, QPointF(0, 800), Letter), QRectF(0, 200, 612, 500));
        QCOMPARE(EditorGeometry::visiblePart(viewport, QPointF(0, 600), Letter), QRectF(0, 400, 612, 392));
        QCOMPARE(EditorGeometry::visiblePart(QRectF(100, 0, 612, 300), QPointF(0, 0), Letter),
                 QRectF(100, 0, 512, 300));
        QCOMPARE(EditorGeometry::visiblePart(viewport, QPointF(0, 1600), Letter), QRectF(0, 0, 612, 792));
    }

    void identifierTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("31 digits") << hex.left(31) << false;
        QTest::newRow("33 digits") << hex + QLatin1Char('0') << false;
        QTest::newRow("not hex") << QString(32, QLatin1Char('g')) << false;
        QTest::newRow("leading space") << QLatin1Char(' ') + hex.left(31) << false;
        QTest::newRow("non-ASCII digit") << hex.left(31) + QChar(0x0661) << false;
        QTest::newRow("lower case") << hex << true;
        QTest::newRow("upper case") << hex.toUpper() << true;
    }

    // Only 32 hex digits name a field; the answer is the same text, anything else none (and no throw).
    // The parsed identifier prints back as the text in lower case.
    void identifierTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto id = EditorGeometry::annotationIdText(text);
        QCOMPARE(id.has_value(), valid);
        if (valid)
            QCOMPARE(QString::fromStdString(*id), text);
        const auto parsed = EditorGeometry::fieldId(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(QString::fromStdString(parsed->toString()), text.toLower());
    }

    void ownerNames_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("ownerName");
        QTest::addColumn<QString>("initials");
        const QString mail = QStringLiteral("zed@example.test");
        QTest::newRow("both") << "ada"
                              << "Lovelace"
                              << "ada Lovelace"
                              << "aL";
        QTest::newRow("first only") << "Ada"
                                    << ""
                                    << "Ada"
                                    << "Ad";
        QTest::newRow("last only") << ""
                                   << "Lee"
                                   << "Lee"
                                   << "Le";
        QTest::newRow("none") << ""
                              << "" << mail << "ze";
    }

    // The badge texts: both names, one of them, or the third text; initials keep their case.
    void ownerNames()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, ownerName);
        QFETCH(QString, initials);
        const auto names = EditorGeometry::ownerNames(first, last, QStringLiteral("zed@example.test"));
        QCOMPARE(names.ownerName, ownerName);
        QCOMPARE(names.initials, initials);
    }

    // A participant's colour by its member names, whatever their order in memory.
    void participantColour()
    {
        const QColor colour = EditorGeometry::participantColor(CQ::Color{10, 20, 30, 255});
        QCOMPARE(colour, QColor(10, 20, 30, 255));
        QCOMPARE(EditorGeometry::participantColor(CQ::Color{200, 0, 0, 128}).alpha(), 128);
    }
};

CQ_SHELL_TEST_MAIN(EditorGeometryTest)

#include "EditorGeometryTest.moc"
