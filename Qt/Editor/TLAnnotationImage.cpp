/*
 * Handles fields whose value is a picture: a signature or initials. requestEdit() either fills an
 * empty field from the user's stored image or returns true to ask for drawing. Both storing and
 * refreshing pass through kernelData, which holds a URL, while the kernel calls take and return
 * plain paths; localImagePath() and setKernelDataFromLocalPath() convert between the two.
 */
#include "Editor/TLAnnotationImage.h"

#include "documents/InitialsAnnotation.h"
#include "documents/SignatureAnnotation.h"
#include "session/LegalsStorage.h"

#include <memory>
#include <string>

#include <QUrl>
#include <QtDebug>

namespace {

/// The log's name of a setImage result.
QString imageError(CQ::Result result)
{
    // Two refusals get readable names; other results keep their number in the text.
    switch (result) {
    case CQ::Result::Unavailable:
        return QStringLiteral("ErrorNoAccessRights");
    case CQ::Result::Invalid:
        return QStringLiteral("ErrorInvalidImage");
    default:
        return QStringLiteral("error ") + QString::number(CQ::toInt(result));
    }
}

} // namespace

TLAnnotationImage::TLAnnotationImage(QQuickItem* parent)
    : TLAnnotationItem(parent)
{}

bool TLAnnotationImage::requestEdit()
{
    // The base check also guarantees that annotation() is not null, which the next test relies on.
    if (!TLAnnotationItem::requestEdit())
        return false;
    if (!annotation()->isEmpty())
        return true;

    // The concrete type decides which stored image is asked for. A field that is neither signature
    // nor initials goes to the drawing answer, as does a store without an image.
    std::string path;
    CQ::Result result = CQ::Result::Ok;
    if (std::dynamic_pointer_cast<CQ::SignatureAnnotation>(annotation())) {
        if (!CQ::LegalsStorage::hasSignature())
            return true;
        result = CQ::LegalsStorage::getSignature(path);
    } else if (std::dynamic_pointer_cast<CQ::InitialsAnnotation>(annotation())) {
        if (!CQ::LegalsStorage::hasInitials())
            return true;
        result = CQ::LegalsStorage::getInitials(path);
    } else {
        return true;
    }
    if (result != CQ::Result::Ok) {
        // The stored image cannot be had now: the user draws one instead.
        qDebug() << "TLAnnotationImage: stored image unavailable" << CQ::toInt(result);
        return true;
    }
    if (path.empty())
        return true;
    // The path is the store's plain copy; setImage copies it into the document's file store.
    setKernelDataFromLocalPath(QString::fromStdString(path));
    // Reads the URL set just above, so the two calls must stay in this order.
    storageDataInKernel();
    return false;
}

void TLAnnotationImage::storageDataInKernel()
{
    if (!annotation())
        return;
    const std::string path = localImagePath(kernelData()).toStdString();
    if (const auto signature = std::dynamic_pointer_cast<CQ::SignatureAnnotation>(annotation())) {
        const CQ::Result result = signature->setImage(path);
        if (result != CQ::Result::Ok)
            qDebug().noquote() << "kernel error: can't save signature" << imageError(result);
    } else if (const auto initials = std::dynamic_pointer_cast<CQ::InitialsAnnotation>(annotation())) {
        const CQ::Result result = initials->setImage(path);
        if (result != CQ::Result::Ok)
            qDebug().noquote() << "kernel error: can't save initials" << imageError(result);
    }
    notifyAnnotationChanged();
}

QString TLAnnotationImage::localImagePath(const QString& url)
{
    if (url.isEmpty())
        return {};
    return QUrl(url, QUrl::TolerantMode).toLocalFile();
}

void TLAnnotationImage::updateFromKernel()
{
    TLAnnotationItem::updateFromKernel();
    if (!annotation())
        return;
    // Stays empty when neither cast succeeds, and kernelData is then cleared.
    std::string path;
    if (const auto signature = std::dynamic_pointer_cast<CQ::SignatureAnnotation>(annotation()))
        path = signature->getImagePath();
    else if (const auto initials = std::dynamic_pointer_cast<CQ::InitialsAnnotation>(annotation()))
        path = initials->getImagePath();
    setKernelDataFromLocalPath(QString::fromStdString(path));
}

void TLAnnotationImage::setKernelDataFromLocalPath(const QString& path)
{
    setKernelData(path.isEmpty() ? QString() : QUrl::fromLocalFile(path).toString());
}
