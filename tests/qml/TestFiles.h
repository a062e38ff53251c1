#pragma once

#include "Creation/DocumentActionsManager.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtGlobal>

/// Fixture files for the QML tests ("testFiles"), from CQ_TEST_DATA_DIR.
class TestFiles final : public QObject
{
    Q_OBJECT
    /// A three-page PDF whose open password is "secret".
    Q_PROPERTY(QString lockedPdf READ lockedPdf CONSTANT)

public:
    using QObject::QObject;

    /// Hands the locked PDF to `manager` (a DocumentActionsManager) `times`
    /// times at once, as a choice of several files would; the file is kept.
    Q_INVOKABLE static void chooseLocked(QObject* manager, int times)
    {
        auto* const actions = qobject_cast<DocumentActionsManager*>(manager);
        for (int i = 0; actions && i < times; ++i)
            actions->createDocumentFromPath(lockedPdf(), false, ResultActionType::AddToList);
    }

    /// The URL text of a small PNG picture with a dark square, written into the temporary folder.
    Q_INVOKABLE static QString picture()
    {
        QImage image(64, 48, QImage::Format_ARGB32);
        image.fill(Qt::white);
        for (int y = 10; y < 30; ++y)
            for (int x = 10; x < 40; ++x)
                image.setPixelColor(x, y, Qt::black);
        const QString path = QDir::temp().filePath(QStringLiteral("picture.png"));
        image.save(path, "PNG");
        return QUrl::fromLocalFile(path).toString();
    }

    /// The URL text of a file named `name` in the temporary folder holding `content` (Latin-1);
    /// with `transparent`, a PNG picture of no visible pixel instead.
    Q_INVOKABLE static QString fileWith(const QString& name, const QString& content, bool transparent = false)
    {
        const QString path = QDir::temp().filePath(name);
        if (transparent) {
            QImage image(64, 48, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            image.save(path, "PNG");
        } else {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(content.toLatin1());
        }
        return QUrl::fromLocalFile(path).toString();
    }

    [[nodiscard]] static QString lockedPdf()
    {
        return QString::fromLocal8Bit(qgetenv("CQ_TEST_DATA_DIR")) +
               QStringLiteral("/documents/three-pages-locked.pdf");
    }
};
