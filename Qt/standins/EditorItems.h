#pragma once

#include <QQuickItem>

// Stand-ins until the editor issue replaces them: the items the editor's QML
// names, each with a no-argument constructor and nothing else; they record
// nothing, as nothing calls them. GUI thread.

class TLPaintView : public QQuickItem
{
    Q_OBJECT

public:
    explicit TLPaintView(QQuickItem* parent = nullptr);
};

class TLAnnotationBorder : public QQuickItem
{
    Q_OBJECT

public:
    explicit TLAnnotationBorder(QQuickItem* parent = nullptr);
};

class TLItemFrame : public QQuickItem
{
    Q_OBJECT

public:
    explicit TLItemFrame(QQuickItem* parent = nullptr);
};

class TLAnnotationItem : public QQuickItem
{
    Q_OBJECT

public:
    explicit TLAnnotationItem(QQuickItem* parent = nullptr);
};

class TLAnnotationText : public TLAnnotationItem
{
    Q_OBJECT

public:
    explicit TLAnnotationText(QQuickItem* parent = nullptr);
};

class TLAnnotationImage : public TLAnnotationItem
{
    Q_OBJECT

public:
    explicit TLAnnotationImage(QQuickItem* parent = nullptr);
};

class TLAnnotationCheckbox : public TLAnnotationItem
{
    Q_OBJECT

public:
    explicit TLAnnotationCheckbox(QQuickItem* parent = nullptr);
};

/// No meta-object of its own: registered with TLAnnotationText's.
class TLAnnotationDate : public TLAnnotationText
{
public:
    explicit TLAnnotationDate(QQuickItem* parent = nullptr);
};

class TLPageItem : public QQuickItem
{
    Q_OBJECT

public:
    explicit TLPageItem(QQuickItem* parent = nullptr);
};
