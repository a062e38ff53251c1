#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QRect>

class TLAnnotationItem;

/// The QML item that holds one field's kind item on a page ("TLFrameItem.qml" is one). It
/// only knows its field item (`kernel`, not owned: the field item is its child in QML).
///
/// Geometry: the item takes the field item's frame when `kernel` is set and whenever that
/// frame changes; a move or resize changes only this item until commit(), which writes the
/// rounded geometry to the kernel once (nothing when it is the field's frame already, so a
/// click records no step). The release runs in C++ because it sits on the user's path from
/// the mouse to the written field.
///
/// isNeedUpdate writes through to the field item: each write of true refreshes it once (the
/// page's list writes true again for every change of the field), and the value read is the
/// field item's. A write made before the field item exists is kept and passed on when
/// `kernel` is set; the field item's changes of the flag are announced here too.
/// GUI thread only.
class TLItemFrame : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(TLAnnotationItem* kernel READ kernel WRITE setKernel NOTIFY kernelChanged)
    Q_PROPERTY(bool isNeedUpdate READ isNeedUpdate WRITE setIsNeedUpdate NOTIFY isNeedUpdateChanged)

public:
    explicit TLItemFrame(QQuickItem* parent = nullptr);

    /// Null once the field item is gone.
    [[nodiscard]] TLAnnotationItem* kernel() const;
    /// The field item's flag; the kept write while there is none.
    [[nodiscard]] bool isNeedUpdate() const;

    /// Whether the rounded geometry differs from the field item's frame (false without one).
    Q_INVOKABLE bool isMoved() const;
    /// Takes the field item's frame (nothing without one).
    Q_INVOKABLE void syncFromField();
    /// The end of a move or resize: the kernel written once when isMoved(), the field's frame
    /// taken back, then released().
    Q_INVOKABLE void commit();
    /// The end of a press on the frame: commit() when the field may be moved, then tapped()
    /// when nothing moved and it was not the release of a double click's second press.
    Q_INVOKABLE void endPress(bool secondClick);

public slots:
    void setKernel(TLAnnotationItem* kernel);
    void setIsNeedUpdate(bool isNeedUpdate);

signals:
    void kernelChanged(TLAnnotationItem* kernel);
    void isNeedUpdateChanged(bool isNeedUpdate);
    /// After a move or resize ended (whether or not the kernel was written).
    void released();
    /// A press and release that moved nothing (a double click's second release excepted).
    void tapped();

private:
    /// This item's geometry rounded to whole points, as the field's frame holds it.
    [[nodiscard]] QRect roundedGeometry() const;

    QPointer<TLAnnotationItem> m_kernel;
    QMetaObject::Connection m_flagConnection;
    QMetaObject::Connection m_frameConnection;
    bool m_pendingUpdate = false;
};
