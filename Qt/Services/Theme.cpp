/*
 * Holds the one theme object and the write path of its values. A setter passes its field and the
 * new value to store(), which tells whether the field changed; the announcing setters then emit
 * their signal, the silent ones ignore the answer. The field is written before the signal goes
 * out, so a handler that calls the getter finds the new value. A handler that writes that same
 * value back causes no loop, because store() finds the two equal.
 */
#include "Services/Theme.h"

#include <QQmlEngine>

namespace {

/// Stores `value` in `field` when it differs; true when it did.
template <class T>
bool store(T& field, const T& value)
{
    // QColor equality covers the colour spec as well as the components, so the same shade given as
    // HSV instead of RGB counts as a change.
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

Theme* Theme::instance()
{
    // Initialised once, even when first calls run concurrently; the object belongs to the thread
    // that makes it.
    static Theme* const theme = new Theme();
    return theme;
}

QObject* Theme::qmlInstance(QQmlEngine*, QJSEngine*)
{
    Theme* const theme = instance();
    // The static pointer outlives an engine: were the object deleted with one, the next engine
    // would be handed a dangling pointer.
    QQmlEngine::setObjectOwnership(theme, QQmlEngine::CppOwnership);
    return theme;
}

Theme::Theme() = default;

// The silent colours: their change signals exist for QML bindings declared
// against them, but a write never announces itself.
void Theme::setBlueColor(const QColor& color)
{
    // The result is dropped, so a QML binding that has already read the colour keeps the old one
    // until something else re-evaluates it.
    store(m_blueColor, color);
}

void Theme::setWhiteColor(const QColor& color)
{
    store(m_whiteColor, color);
}

void Theme::setWhiteTwoColor(const QColor& color)
{
    store(m_whiteTwoColor, color);
}

void Theme::setGreyishBrownColor(const QColor& color)
{
    store(m_greyishBrownColor, color);
}

void Theme::setWarmGreyColor(const QColor& color)
{
    store(m_warmGreyColor, color);
}

void Theme::setWhiteThree(const QColor& color)
{
    store(m_whiteThree, color);
}

void Theme::setBlueColorAlph5(const QColor& color)
{
    store(m_blueColorAlph5, color);
}

void Theme::setAuthorAnnotationColor(const QColor& color)
{
    if (store(m_authorAnnotationColor, color))
        emit authorAnnotationColorChanged(m_authorAnnotationColor);
}

void Theme::setPageInset(int inset)
{
    // From the default 10, writing 10 ends here, while 12 is stored and sent as
    // pageInsetChanged(12).
    if (store(m_pageInset, inset))
        emit pageInsetChanged(m_pageInset);
}

void Theme::setSignatureColor1(const QColor& color)
{
    if (store(m_signatureColor1, color))
        emit signatureColor1Changed(m_signatureColor1);
}

void Theme::setSignatureColor2(const QColor& color)
{
    if (store(m_signatureColor2, color))
        emit signatureColor2Changed(m_signatureColor2);
}

void Theme::setSignatureColor3(const QColor& color)
{
    if (store(m_signatureColor3, color))
        emit signatureColor3Changed(m_signatureColor3);
}

void Theme::setSignatureColor4(const QColor& color)
{
    if (store(m_signatureColor4, color))
        emit signatureColor4Changed(m_signatureColor4);
}

void Theme::setSignatureColor5(const QColor& color)
{
    if (store(m_signatureColor5, color))
        emit signatureColor5Changed(m_signatureColor5);
}

void Theme::setPublicAnnotationColor(const QColor& color)
{
    if (store(m_publicAnnotationColor, color))
        emit publicAnnotationColorChanged(m_publicAnnotationColor);
}

void Theme::setMaximumRegValueLength(int length)
{
    if (store(m_maximumRegValueLength, length))
        emit maximumRegValueLengthChanged(m_maximumRegValueLength);
}

void Theme::seTdocumentStatusBarHeight(int height)
{
    if (store(m_documentStatusBarHeight, height))
        emit documentStatusBarHeightChanged(m_documentStatusBarHeight);
}

void Theme::setPasswordLengthRequired(int length)
{
    if (store(m_passwordLengthRequired, length))
        emit passwordLengthRequiredChanged(m_passwordLengthRequired);
}
