#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>

class TLAnnotationItem;

/// The QML item that holds one field's kind item on a page ("TLFrameItem.qml" is one). It
/// only knows its field item (`kernel`, not owned: the field item is its child in QML).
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

public slots:
    void setKernel(TLAnnotationItem* kernel);
    void setIsNeedUpdate(bool isNeedUpdate);

signals:
    void kernelChanged(TLAnnotationItem* kernel);
    void isNeedUpdateChanged(bool isNeedUpdate);

private:
    QPointer<TLAnnotationItem> m_kernel;
    QMetaObject::Connection m_flagConnection;
    bool m_pendingUpdate = false;
};
