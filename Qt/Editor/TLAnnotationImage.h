#pragma once

#include "Editor/TLAnnotationItem.h"

#include <QString>

/// A signature (kind 1) or initials (kind 2) field. kernelData is a local-file URL ("file:")
/// of the image, or empty; the kernel keeps the image in the document's encrypted file store
/// and hands out a plain copy.
///
/// requestEdit(): false when the signed-in user may not fill the field; true (draw again) when
/// it has an image. An empty field takes the user's stored image when the store has one and
/// hands out its copy (hasSignature, then getSignature, whose result is checked; initials
/// likewise): the field is filled at once and the answer is false. Otherwise true: QML opens
/// the drawing window.
///
/// storageDataInKernel(): setImage with kernelData's local path on the kernel object as a
/// signature or initials field; 4 and 6 are logged ("kernel error: can't save signature
/// ErrorNoAccessRights", "... ErrorInvalidImage"; "initials" for kind 2), and the controller is
/// told whatever the result. GUI thread only.
class TLAnnotationImage : public TLAnnotationItem
{
    Q_OBJECT

public:
    explicit TLAnnotationImage(QQuickItem* parent = nullptr);

    bool requestEdit() override;
    void storageDataInKernel() override;

    /// The local path of a "file:" URL text, parsed tolerantly; empty for an empty text.
    [[nodiscard]] static QString localImagePath(const QString& url);

protected:
    /// Base, then kernelData from the kernel's image path (empty without an image).
    void updateFromKernel() override;

private:
    /// kernelData := the local-file URL of `path`, or empty for an empty path.
    void setKernelDataFromLocalPath(const QString& path);
};
