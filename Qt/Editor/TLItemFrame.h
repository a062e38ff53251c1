#pragma once

#include <QPointer>
#include <QQuickItem>

class TLAnnotationItem;

/// The QML item that holds one field's kind item on a page ("TLFrameItem.qml" is one). It
/// only knows its field item (`kernel`, not owned: the field item is its child in QML). GUI
/// thread only.
class TLItemFrame : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(TLAnnotationItem* kernel READ kernel WRITE setKernel NOTIFY kernelChanged)

public:
    explicit TLItemFrame(QQuickItem* parent = nullptr);

    /// Null once the field item is gone.
    [[nodiscard]] TLAnnotationItem* kernel() const;

public slots:
    void setKernel(TLAnnotationItem* kernel);

signals:
    void kernelChanged(TLAnnotationItem* kernel);

private:
    QPointer<TLAnnotationItem> m_kernel;
};
