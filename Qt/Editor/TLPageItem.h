#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTimer>

class TLAnnotationListModel;
class TLDocumentController;

/// The QML item behind one page of the open document: owns the page's field list
/// (annotationsModel), registers with the editor's controller as the item of its page index,
/// and carries the page's view state and its last image.
///
/// Controller: the `controller` property (QML binds it to appController.docController; tests
/// set it). Registration follows both the controller and the page index, whichever is set
/// last: an item with a controller and a page index >= 0 is registered under that index. The
/// destructor unregisters the item (the registry never holds a destroyed item); the controller
/// is held by QPointer, so an item outliving its controller unregisters from nothing.
///
/// Image: the controller sets `image` (the cache's converted buffer) and `imageZoom` for each
/// image of this page and when the item registers while the page is cached; QML binds the
/// page's TLImageDrawer to `image`.
///
/// Ready: once the page's rows settle after a change (rows loaded, a field added, removed,
/// changed or released, a new image), the controller's pageReady for this page; changes
/// within a millisecond of each other make one. QML announces what the list does not see
/// (its delegates made or destroyed, a field released).
///
/// GUI thread only.
class TLPageItem : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(TLAnnotationListModel* annotationsModel READ annotationsModel CONSTANT)
    Q_PROPERTY(TLDocumentController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(int pageIndex READ pageIndex WRITE setPageIndex NOTIFY pageIndexChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)
    Q_PROPERTY(QPoint scrollPoint READ scrollPoint WRITE setScrollPoint NOTIFY scrollPointChanged)
    Q_PROPERTY(bool isVisible READ isVisible WRITE setIsVisible NOTIFY isVisibleChanged)
    Q_PROPERTY(double imageZoom READ imageZoom WRITE setImageZoom NOTIFY imageZoomChanged)
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)

public:
    explicit TLPageItem(QQuickItem* parent = nullptr);
    /// Unregisters from the controller (when it still exists).
    ~TLPageItem() override;

    [[nodiscard]] TLAnnotationListModel* annotationsModel() const { return m_annotationsModel; }
    [[nodiscard]] TLDocumentController* controller() const;
    [[nodiscard]] int pageIndex() const { return m_pageIndex; }
    [[nodiscard]] bool isActive() const { return m_isActive; }
    [[nodiscard]] QPoint scrollPoint() const { return m_scrollPoint; }
    [[nodiscard]] bool isVisible() const { return m_isVisible; }
    [[nodiscard]] double imageZoom() const { return m_imageZoom; }
    [[nodiscard]] QImage image() const { return m_image; }

    /// The controller's per-page field events, forwarded to the list (true when a row changed).
    bool annotationUpdated(const QString& annotationId); // FieldChanged
    bool annotationRemoved(const QString& annotationId); // FieldRemoved
    bool annotationAdded(const QString& annotationId);   // FieldAdded
    /// The controller's: stores the image and emits imageChanged (a null image clears it).
    void setImage(const QImage& image);
    /// A change of the page's rows: pageReady once they settle (see the class comment).
    Q_INVOKABLE void announceReady();

public slots:
    void setController(TLDocumentController* controller);
    void setPageIndex(int pageIndex);
    void setIsActive(bool isActive);
    void setScrollPoint(QPoint scrollPoint);
    void setIsVisible(bool isVisible);
    void setImageZoom(double imageZoom);

signals:
    void controllerChanged(TLDocumentController* controller);
    void pageIndexChanged(int pageIndex);
    void isActiveChanged(bool isActive);
    void scrollPointChanged(QPoint scrollPoint);
    void isVisibleChanged(bool isVisible);
    void imageZoomChanged(double imageZoom);
    void imageChanged();

private:
    void attach();
    void detach();

    TLAnnotationListModel* m_annotationsModel; // owned (child)
    QTimer* m_readyTimer;                      // owned (child)
    QPointer<TLDocumentController> m_controller;
    int m_pageIndex = -1;
    bool m_isActive = false;
    QPoint m_scrollPoint;
    bool m_isVisible = false;
    double m_imageZoom = 0.0;
    QImage m_image;
};
