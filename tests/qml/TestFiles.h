#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

/// Fixture files for the QML tests ("testFiles"), from CQ_TEST_DATA_DIR.
class TestFiles final : public QObject
{
    Q_OBJECT
    /// A three-page PDF whose open password is "secret".
    Q_PROPERTY(QString lockedPdf READ lockedPdf CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QString lockedPdf()
    {
        return QString::fromLocal8Bit(qgetenv("CQ_TEST_DATA_DIR")) +
               QStringLiteral("/documents/three-pages-locked.pdf");
    }
};
