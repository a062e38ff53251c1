#pragma once

#include "Editor/TLAnnotationItem.h"

#include <QQuickItem>

// Stand-ins until the field-filling issue replaces them: the drawing view and the field
// kinds, each the base field item with a no-argument constructor and nothing else (every kind
// shows the base item). GUI thread.

class TLPaintView : public QQuickItem
{
    Q_OBJECT

public:
    explicit TLPaintView(QQuickItem* parent = nullptr);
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
