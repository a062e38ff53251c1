#pragma once

#include <memory>
#include <optional>

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <QSizeF>
#include <QString>

class TLDocumentController;

namespace CQ {
class Annotation;
}

/// One field of the open document as a QML item: bound to a kernel annotation by its
/// identifier, it mirrors the kernel's values (frame in page points, owner colour, names,
/// editability, emptiness, content as text) and converts its frame to the kernel's page
/// fractions and back. Field kinds derive from it and override requestEdit,
/// storageDataInKernel and updateFromKernel.
///
/// Binding: needs `controller` (QML binds appController.docController) and `annotationId`,
/// in either order. An identifier that is not 32 hex digits, or that the store does not know,
/// leaves the item as it was (unbound when it was).
///
/// updateKernelRect(): stores the frame without annotationFrameChanged; when the frame's
/// fractions are fuzzy-equal to the kernel's nothing else happens, otherwise one setRect (one
/// undoable step). The QML frame calls it once, on release.
///
/// Owner colour: the author's "authorAnnotationColor"; a participant's record colour by its
/// red, green, blue and alpha members; anyone else "publicAnnotationColor" (Theme).
///
/// GUI thread only.
class TLAnnotationItem : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QString kernelData READ kernelData WRITE setKernelData NOTIFY kernelDataChanged)
    Q_PROPERTY(AnnotationTypes type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(int margin READ margin WRITE setMargin NOTIFY marginChanged)
    Q_PROPERTY(
        QRect annotationFrame READ annotationFrame WRITE setAnnotationFrame NOTIFY annotationFrameChanged)
    Q_PROPERTY(QString annotationId READ annotationId WRITE setAnnotationId NOTIFY annotationIdChanged)
    Q_PROPERTY(int pageIndex READ pageIndex WRITE setPageIndex NOTIFY pageIndexChanged)
    Q_PROPERTY(bool isNeedUpdate READ isNeedUpdate WRITE setIsNeedUpdate NOTIFY isNeedUpdateChanged)
    Q_PROPERTY(float widthRatio READ widthRatio WRITE setWidthRatio NOTIFY widthRatioChanged)
    Q_PROPERTY(float heightRatio READ heightRatio WRITE setHeightRatio NOTIFY heightRatioChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QString ownerName READ ownerName WRITE setOwnerName NOTIFY ownerNameChanged)
    Q_PROPERTY(QString initials READ initials WRITE setInitials NOTIFY initialsChanged)
    Q_PROPERTY(bool isContentEditable READ isContentEditable WRITE setIsContentEditable NOTIFY
                   isContentEditableChanged)
    Q_PROPERTY(bool isEditable READ isEditable WRITE setIsEditable NOTIFY isEditableChanged)
    Q_PROPERTY(bool isPlaceholder READ isPlaceholder NOTIFY isPlaceholderChanged)
    Q_PROPERTY(TLDocumentController* controller READ controller WRITE setController NOTIFY controllerChanged)

public:
    enum AnnotationTypes : qint32
    {
        AnnotationEmpty = 0,
        AnnotationSignature = 1,
        AnnotationInitials = 2,
        AnnotationText = 3,
        AnnotationDate = 4,
        AnnotationCheckbox = 5,
        AnnotationFreepaint = 6,
        AnnotationTypesMax = 7,
    };
    Q_ENUM(AnnotationTypes)

    explicit TLAnnotationItem(QQuickItem* parent = nullptr);
    ~TLAnnotationItem() override;

    [[nodiscard]] QString kernelData() const { return m_kernelData; }
    [[nodiscard]] AnnotationTypes type() const { return m_type; }
    [[nodiscard]] int margin() const { return m_margin; }
    [[nodiscard]] QRect annotationFrame() const { return m_annotationFrame; }
    [[nodiscard]] QString annotationId() const { return m_annotationId; }
    [[nodiscard]] int pageIndex() const { return m_pageIndex; }
    [[nodiscard]] bool isNeedUpdate() const { return m_isNeedUpdate; }
    [[nodiscard]] float widthRatio() const { return m_widthRatio; }
    [[nodiscard]] float heightRatio() const { return m_heightRatio; }
    [[nodiscard]] QColor color() const { return m_color; }
    [[nodiscard]] QString ownerName() const { return m_ownerName; }
    [[nodiscard]] QString initials() const { return m_initials; }
    [[nodiscard]] bool isContentEditable() const { return m_isContentEditable; }
    [[nodiscard]] bool isEditable() const { return m_isEditable; }
    [[nodiscard]] bool isPlaceholder() const { return m_isPlaceholder; }
    [[nodiscard]] TLDocumentController* controller() const;
    /// The bound annotation; null while unbound.
    [[nodiscard]] const std::shared_ptr<CQ::Annotation>& annotation() const { return m_annotation; }

    /// See the class comment; nothing while unbound or without a page size.
    Q_INVOKABLE void updateKernelRect(QRect rect);
    /// Base: the annotation's isMine() (false while unbound).
    Q_INVOKABLE virtual bool requestEdit();
    /// Base: nothing.
    Q_INVOKABLE virtual void storageDataInKernel();

public slots:
    /// Always stores and emits.
    void setKernelData(QString kernelData);
    void setType(AnnotationTypes type);
    void setMargin(int margin);
    void setAnnotationFrame(QRect annotationFrame);
    /// Binds (see the class comment); the same identifier again does nothing.
    void setAnnotationId(QString annotationId);
    void setPageIndex(int pageIndex);
    /// A change refreshes frame and values, then the flag reads false again.
    void setIsNeedUpdate(bool isNeedUpdate);
    void setWidthRatio(float widthRatio);
    void setHeightRatio(float heightRatio);
    void setColor(QColor color);
    void setOwnerName(QString ownerName);
    void setInitials(QString initials);
    void setIsContentEditable(bool isContentEditable);
    void setIsEditable(bool isEditable);
    void setController(TLDocumentController* controller);

signals:
    void kernelDataChanged();
    void typeChanged(AnnotationTypes type);
    void marginChanged(int margin);
    void annotationFrameChanged(QRect annotationFrame);
    void annotationIdChanged(QString annotationId);
    void pageIndexChanged(int pageIndex);
    void isNeedUpdateChanged(bool isNeedUpdate);
    void widthRatioChanged(float widthRatio);
    void heightRatioChanged(float heightRatio);
    void colorChanged(QColor color);
    void initialsChanged(QString initials);
    void isEditableChanged(bool isEditable);
    void isContentEditableChanged(bool isContentEditable);
    void isPlaceholderChanged(bool isPlaceholder);
    void ownerNameChanged(QString ownerName);
    void controllerChanged(TLDocumentController* controller);

protected:
    /// Base: editability, emptiness, colour and names from the kernel (unbound: nothing).
    virtual void updateFromKernel();
    /// The frame from the kernel rectangle; annotationFrameChanged only when it changed.
    void updateFrameFromKernel();
    /// Tells the controller (FieldChanged, this identifier, local, page -1); unbound: nothing.
    void notifyAnnotationChanged();

private:
    void bind();
    /// The bound field's page size in points; none while unbound or without a page size.
    [[nodiscard]] std::optional<QSizeF> boundPageSize() const;
    void setIsPlaceholder(bool isPlaceholder);

    AnnotationTypes m_type = AnnotationSignature;
    int m_margin = 0;
    QRect m_annotationFrame;
    QString m_annotationId;
    int m_pageIndex = 0;
    bool m_isNeedUpdate = false;
    float m_widthRatio = 0.15f;
    float m_heightRatio = 0.15f;
    QColor m_color;
    QString m_initials;
    bool m_isEditable = false;
    bool m_isContentEditable = false;
    bool m_isPlaceholder = false;
    QString m_ownerName;
    std::shared_ptr<CQ::Annotation> m_annotation;
    QString m_kernelData;
    QPointer<TLDocumentController> m_controller;
};
