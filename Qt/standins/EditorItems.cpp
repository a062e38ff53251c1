/*
 * Constructors that only pass the parent item on; the date item goes through the text item, so it
 * is a TLAnnotationText as well.
 */
#include "standins/EditorItems.h"

TLPaintView::TLPaintView(QQuickItem* parent)
    : QQuickItem(parent)
{}

TLAnnotationText::TLAnnotationText(QQuickItem* parent)
    : TLAnnotationItem(parent)
{}

TLAnnotationImage::TLAnnotationImage(QQuickItem* parent)
    : TLAnnotationItem(parent)
{}

TLAnnotationCheckbox::TLAnnotationCheckbox(QQuickItem* parent)
    : TLAnnotationItem(parent)
{}

TLAnnotationDate::TLAnnotationDate(QQuickItem* parent)
    : TLAnnotationText(parent)
{}
