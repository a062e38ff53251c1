// The image provider: how it builds an image's address from its base and the
// identifier, and what it answers against a loopback HTTPS peer (an image, an
// error status, a body that is no image, a redirection, a silent server, a CA
// the server does not come from, and identifiers it refuses to send); and the
// provider of the application's own images, by resource path.
#include "Services/PixelImage.h"
#include "Services/ResourceImageProvider.h"
#include "Services/TLImageProvider.h"
#include "ShellTestMain.h"
#include "support/HttpsPeer.h"
#include "support/QtWaits.h"
#include "support/TestCA.h"

#include <string>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QThread>
#include <QtTest>

namespace {

using CQ::Test::HttpsPeer;
using CQ::Test::HttpTestRequest;
using CQ::Test::HttpTestResponse;

const QSize kUntouched(-7, -7);

/// Answers by path: any other path `png`, "/missing.png" 404,
/// "/garbage.png" a text body, "/hold.png" nothing at all, "/to-https.png"
/// and "/to-http.png" a redirection to the PNG.
HttpTestResponse answer(const HttpTestRequest& request, std::uint16_t port, const std::string& png)
{
    if (request.path == "/missing.png")
        return HttpTestResponse::text(404, "not here");
    if (request.path == "/garbage.png")
        return HttpTestResponse::text(200, "this is not an image");
    if (request.path == "/hold.png") {
        HttpTestResponse response = HttpTestResponse::text(200, std::string(64, 'x'));
        response.ending = HttpTestResponse::Ending::Hold;
        return response;
    }
    const std::string origin = "127.0.0.1:" + std::to_string(port);
    if (request.path == "/to-https.png")
        return HttpTestResponse::redirect("https://" + origin + "/img/a.png");
    if (request.path == "/to-http.png")
        return HttpTestResponse::redirect("http://" + origin + "/img/a.png");

    HttpTestResponse response;
    response.headers.emplace_back("Content-Type", "image/png");
    response.body = png;
    return response;
}

/// A flat red 20×12 PNG.
std::string makePng()
{
    QImage image(20, 12, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

struct Outcome
{
    QImage image;
    QSize size = kUntouched;
    bool finished = false;
};

/// requestImage() on a thread of its own, as the engine's image reader calls it.
Outcome requestOnReaderThread(TLImageProvider& provider, const QString& id)
{
    Outcome outcome;
    QThread* const reader = QThread::create([&] {
        outcome.image = provider.requestImage(id, &outcome.size, QSize(64, 64));
        outcome.finished = true;
    });
    reader->start();
    const bool ended = reader->wait(CQ::Test::waitMs());
    if (!ended) {
        // Let it finish before the outcome goes out of scope.
        reader->wait();
    }
    delete reader;
    return outcome;
}

QString caBundle()
{
    return QString::fromStdString(CQ::Test::TestCA::shared().caBundlePath());
}

} // namespace

class ImageProviderTest : public QObject
{
    Q_OBJECT

public:
    ImageProviderTest()
        : m_png(makePng())
        , m_peer([this](const HttpTestRequest& request) { return answer(request, m_peer.port(), m_png); })
    {}

private slots:
    void initTestCase()
    {
        QVERIFY(!m_png.empty());
        QVERIFY(m_peer.start());
    }

    void imageUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");

        const QString base = QStringLiteral("https://images.test");
        QTest::newRow("plain") << base << "a/b.png"
                               << "https://images.test/a/b.png";
        QTest::newRow("base path") << "https://images.test:8443/v1"
                                   << "200/300"
                                   << "https://images.test:8443/v1/200/300";
        QTest::newRow("base path with slash") << "https://images.test/v1/"
                                              << "x"
                                              << "https://images.test/v1/x";
        QTest::newRow("at sign stays in the path") << base << "@evil.test/x.png"
                                                   << "https://images.test/%40evil.test/x.png";
        QTest::newRow("user and port stay in the path") << base << "u:p@evil.test:1/x"
                                                        << "https://images.test/u%3Ap%40evil.test%3A1/x";
        QTest::newRow("query and fragment are text") << base << "x?y=1#z"
                                                     << "https://images.test/x%3Fy%3D1%23z";
        QTest::newRow("space and percent") << base << "a b%41"
                                           << "https://images.test/a%20b%2541";
        QTest::newRow("base query dropped") << "https://images.test/p?k=v"
                                            << "x"
                                            << "https://images.test/p/x";
        QTest::newRow("dot-dot") << base << "../x" << QString();
        QTest::newRow("inner dot-dot") << base << "a/../../x" << QString();
        QTest::newRow("dot") << base << "./x" << QString();
        QTest::newRow("empty segment") << base << "a//b" << QString();
        QTest::newRow("leading slash") << base << "/x" << QString();
        QTest::newRow("empty id") << base << "" << QString();
        QTest::newRow("empty base") << ""
                                    << "x" << QString();
        QTest::newRow("http base") << "http://images.test"
                                   << "x" << QString();
        QTest::newRow("base without host") << "https:///x"
                                           << "x" << QString();
    }

    void imageUrl()
    {
        // The identifier only ever adds encoded path segments under the
        // base; anything that could leave the base gives no address.
        QFETCH(QString, base);
        QFETCH(QString, id);
        QFETCH(QString, expected);

        const QUrl url = TLImageProvider::imageUrl(QUrl(base), id);
        if (expected.isEmpty()) {
            QVERIFY2(!url.isValid(), qPrintable(url.toString()));
            return;
        }
        QVERIFY(url.isValid());
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
        QCOMPARE(url.host(), QUrl(base).host());
    }

    void requestImage_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("imageSize");

        const QSize none;
        QTest::newRow("png") << "img/a.png" << true << "/img/a.png" << QSize(20, 12);
        QTest::newRow("at sign") << "@evil.test/x.png" << true << "/%40evil.test/x.png" << QSize(20, 12);
        QTest::newRow("404") << "missing.png" << true << "/missing.png" << none;
        QTest::newRow("garbage") << "garbage.png" << true << "/garbage.png" << none;
        QTest::newRow("redirect to https") << "to-https.png" << true << "/to-https.png" << QSize(20, 12);
        QTest::newRow("redirect to http") << "to-http.png" << true << "/to-http.png" << none;
        QTest::newRow("silent server") << "hold.png" << true << "/hold.png" << none;
        QTest::newRow("dot-dot") << "../x.png" << false << QString() << none;
    }

    void requestImage()
    {
        // On the reader thread against the peer: a decoded image writes its
        // size; every failure answers a null image and leaves the size as it
        // was; a refused identifier sends nothing.
        QFETCH(QString, id);
        QFETCH(bool, sent);
        QFETCH(QString, path);
        QFETCH(QSize, imageSize);

        TLImageProvider provider(QUrl(QString::fromStdString(m_peer.url(""))), caBundle(), 1500);
        const std::size_t before = m_peer.requestCount();
        const Outcome outcome = requestOnReaderThread(provider, id);
        QVERIFY(outcome.finished);

        const auto exchanges = m_peer.exchanges();
        if (!sent) {
            QCOMPARE(exchanges.size(), before);
        } else {
            QVERIFY(exchanges.size() > before);
            QCOMPARE(QString::fromStdString(exchanges.at(before).request.path), path);
            QCOMPARE(QString::fromStdString(exchanges.at(before).request.method), QStringLiteral("GET"));
        }

        if (imageSize.isValid()) {
            QVERIFY(!outcome.image.isNull());
            QCOMPARE(outcome.image.size(), imageSize);
            QCOMPARE(outcome.size, imageSize);
        } else {
            QVERIFY(outcome.image.isNull());
            QCOMPARE(outcome.size, kUntouched);
        }
    }

    void fetchesNothing_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("caFile");
        QTest::newRow("empty base") << QString() << QString();
        QTest::newRow("http base") << QStringLiteral("http://127.0.0.1:1/") << QString();
        // The CA file replaces the trusted roots: a CA the server does not
        // come from fails the handshake.
        QTest::newRow("other CA") << QString::fromStdString(m_peer.url(""))
                                  << QString::fromStdString(CQ::Test::TestCA::shared().otherCABundlePath());
    }

    void fetchesNothing()
    {
        // Without an https base the provider answers null images and sends
        // no request; with a CA the server does not come from nothing is
        // fetched either.
        QFETCH(QString, base);
        QFETCH(QString, caFile);
        TLImageProvider provider(QUrl(base), caFile);
        const std::size_t before = m_peer.requestCount();
        const Outcome outcome = requestOnReaderThread(provider, QStringLiteral("img/a.png"));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.image.isNull());
        QCOMPARE(outcome.size, kUntouched);
        QCOMPARE(m_peer.requestCount(), before);
    }

    void resourceImage_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("the logo, drawn at the size asked")
            << "Images/logo.svg" << QSize(24, 24) << QSize(24, 24);
        QTest::newRow("a width alone keeps the aspect")
            << "Images/logo.svg" << QSize(160, 0) << QSize(160, 160);
        QTest::newRow("the logo's pixels, scaled down")
            << "Images/logo.pixels" << QSize(24, 24) << QSize(24, 24);
        QTest::newRow("the logo's pixels, at their own size")
            << "Images/logo.pixels" << QSize() << QSize(160, 160);
        QTest::newRow("the logo's pixels, a height alone")
            << "Images/logo.pixels" << QSize(0, 40) << QSize(40, 40);
        QTest::newRow("no such pixels") << "Images/none.pixels" << QSize(24, 24) << QSize(0, 0);
        QTest::newRow("no such image") << "Images/none.svg" << QSize(24, 24) << QSize(0, 0);
        // An image on the disk, outside the resources, named by a path that
        // climbs out of ":/".
        const QString outside = QDir::tempPath() + QStringLiteral("/outside.png");
        QImage(4, 4, QImage::Format_ARGB32).save(outside);
        QTest::newRow("no way out of the resources")
            << QStringLiteral("../..") + outside << QSize() << QSize(0, 0);
    }

    void resourceImage()
    {
        // The application's own images by their resource path, scaled to the
        // size asked; a path that names no image of the resources gives a
        // null image.
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        QFETCH(QSize, expected);
        ResourceImageProvider provider;
        QSize size;
        const QImage image = provider.requestImage(id, &size, requested);
        QCOMPARE(image.size(), expected);
        QCOMPARE(image.isNull(), expected.isEmpty());
    }

    void pixelFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("expected");
        QImage picture(3, 2, QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(10, 20, 30, 255));
        picture.setPixel(2, 1, qRgba(1, 2, 3, 4));
        const QByteArray good = PixelImage::encode(picture);
        const auto withSize = [&good](quint32 width, quint32 height) {
            QByteArray bytes = good;
            bytes.replace(4, 4, reinterpret_cast<const char*>(&width), 4);
            bytes.replace(8, 4, reinterpret_cast<const char*>(&height), 4);
            return bytes;
        };
        QTest::newRow("a picture") << good << QSize(3, 2);
        QTest::newRow("nothing") << QByteArray() << QSize(0, 0);
        QTest::newRow("a header alone") << good.left(PixelImage::HeaderSize) << QSize(0, 0);
        QTest::newRow("another file") << QByteArray("\x89PNG\r\n\x1a\n........") << QSize(0, 0);
        QTest::newRow("a row short") << good.chopped(4) << QSize(0, 0);
        QTest::newRow("a pixel too many") << good + QByteArray(4, '\0') << QSize(0, 0);
        QTest::newRow("no width") << withSize(0, 2) << QSize(0, 0);
        QTest::newRow("a side too large") << withSize(0x40000000u, 4) << QSize(0, 0);
    }

    void pixelFiles()
    {
        // A pixel file gives its picture exactly; bytes that are not one
        // whole such file give no image, and nothing is read past them.
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, expected);
        const QImage image =
            PixelImage::wrap(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
        QCOMPARE(image.size(), expected);
        if (expected.isEmpty())
            return;
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(image.pixel(0, 0), qRgba(10, 20, 30, 255));
        QCOMPARE(QColor::fromRgba(image.pixel(2, 1)).alpha(), 4);
    }

private:
    const std::string m_png;
    HttpsPeer m_peer;
};

CQ_SHELL_TEST_MAIN(ImageProviderTest)
#include "ImageProviderTest.moc"
