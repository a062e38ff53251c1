/*
 * Declares the QObject through which C++ and QML share one set of colours and sizes. Each value
 * consists of a private field with its default, a getter, a writer and a change signal, tied
 * together by a Q_PROPERTY entry. A QML write goes through the entry's WRITE function into the
 * field, and the NOTIFY signal, where it is emitted, makes the bindings read the getter again. The
 * names in an entry must match the declarations further down, since moc generates calls to them;
 * rename both together.
 */
#pragma once

#include <QColor>
#include <QObject>

// Forward declarations are enough here, as qmlInstance() only passes pointers; a source that calls
// into the engine includes its header itself.
class QJSEngine;
class QQmlEngine;

/// The interface's shared colours and sizes: one object for the process,
/// made on the first call of instance() (no parent) and never destroyed. QML
/// reaches it as the singleton "Theme" of module "Theme" 1.0, every engine
/// the same object; the editor reads it through instance().
///
/// Writers (the slots, the plain setters and QML writes): a value equal to
/// the held one changes nothing; another is stored and, except for the seven
/// colours noted "silent", announced by its change signal with the new value.
/// The nine-character colour texts are #AARRGGBB. GUI thread.
class Theme final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QColor publicAnnotationColor READ publicAnnotationColor WRITE setPublicAnnotationColor NOTIFY
                   publicAnnotationColorChanged)
    Q_PROPERTY(
        QColor signatureColor1 READ signatureColor1 WRITE setSignatureColor1 NOTIFY signatureColor1Changed)
    Q_PROPERTY(
        QColor signatureColor2 READ signatureColor2 WRITE setSignatureColor2 NOTIFY signatureColor2Changed)
    Q_PROPERTY(
        QColor signatureColor3 READ signatureColor3 WRITE setSignatureColor3 NOTIFY signatureColor3Changed)
    Q_PROPERTY(
        QColor signatureColor4 READ signatureColor4 WRITE setSignatureColor4 NOTIFY signatureColor4Changed)
    Q_PROPERTY(
        QColor signatureColor5 READ signatureColor5 WRITE setSignatureColor5 NOTIFY signatureColor5Changed)
    Q_PROPERTY(QColor blueColor READ blueColor WRITE setBlueColor NOTIFY blueColorChanged)
    Q_PROPERTY(QColor whiteColor READ whiteColor WRITE setWhiteColor NOTIFY whiteColorChanged)
    Q_PROPERTY(QColor whiteTwoColor READ whiteTwoColor WRITE setWhiteTwoColor NOTIFY whiteTwoColorChanged)
    Q_PROPERTY(QColor greyishBrownColor READ greyishBrownColor WRITE setGreyishBrownColor NOTIFY
                   greyishBrownColorChanged)
    Q_PROPERTY(QColor warmGreyColor READ warmGreyColor WRITE setWarmGreyColor NOTIFY warmGreyColorChanged)
    Q_PROPERTY(QColor whiteThree READ whiteThree WRITE setWhiteThree NOTIFY whiteThreeChanged)
    Q_PROPERTY(QColor authorAnnotationColor READ authorAnnotationColor WRITE setAuthorAnnotationColor NOTIFY
                   authorAnnotationColorChanged)
    Q_PROPERTY(QColor blueColorAlph5 READ blueColorAlph5 WRITE setBlueColorAlph5 NOTIFY blueColorAlph5Changed)
    Q_PROPERTY(int pageInset READ pageInset WRITE setPageInset NOTIFY pageInsetChanged)
    Q_PROPERTY(int maximumRegValueLength READ maximumRegValueLength WRITE setMaximumRegValueLength NOTIFY
                   maximumRegValueLengthChanged)
    Q_PROPERTY(int documentStatusBarHeight READ documentStatusBarHeight WRITE seTdocumentStatusBarHeight
                   NOTIFY documentStatusBarHeightChanged)
    Q_PROPERTY(int passwordLengthRequired READ passwordLengthRequired WRITE setPasswordLengthRequired NOTIFY
                   passwordLengthRequiredChanged)

public:
    // Callers share the returned pointer and must not delete it: it is never reset, so later calls
    // would return a dead object.
    static Theme* instance();
    /// For qmlRegisterSingletonType: instance(), kept in C++ ownership so
    /// that no engine deletes it.
    static QObject* qmlInstance(QQmlEngine* engine, QJSEngine* scriptEngine);

    // The getters return copies. A caller that keeps one does not see later writes and has to
    // connect to the change signal or read again.
    [[nodiscard]] QColor publicAnnotationColor() const { return m_publicAnnotationColor; }
    [[nodiscard]] QColor signatureColor1() const { return m_signatureColor1; }
    [[nodiscard]] QColor signatureColor2() const { return m_signatureColor2; }
    [[nodiscard]] QColor signatureColor3() const { return m_signatureColor3; }
    [[nodiscard]] QColor signatureColor4() const { return m_signatureColor4; }
    [[nodiscard]] QColor signatureColor5() const { return m_signatureColor5; }
    // For a silent colour reading again is the only way to notice a write, as no signal tells of
    // it.
    [[nodiscard]] QColor blueColor() const { return m_blueColor; }
    [[nodiscard]] QColor whiteColor() const { return m_whiteColor; }
    [[nodiscard]] QColor whiteTwoColor() const { return m_whiteTwoColor; }
    [[nodiscard]] QColor greyishBrownColor() const { return m_greyishBrownColor; }
    [[nodiscard]] QColor warmGreyColor() const { return m_warmGreyColor; }
    [[nodiscard]] QColor whiteThree() const { return m_whiteThree; }
    [[nodiscard]] QColor authorAnnotationColor() const { return m_authorAnnotationColor; }
    [[nodiscard]] QColor blueColorAlph5() const { return m_blueColorAlph5; }
    [[nodiscard]] int pageInset() const { return m_pageInset; }
    [[nodiscard]] int maximumRegValueLength() const { return m_maximumRegValueLength; }
    [[nodiscard]] int documentStatusBarHeight() const { return m_documentStatusBarHeight; }
    [[nodiscard]] int passwordLengthRequired() const { return m_passwordLengthRequired; }

    // Silent writers: store a different value, emit nothing.
    void setBlueColor(const QColor& color);
    void setWhiteColor(const QColor& color);
    void setWhiteTwoColor(const QColor& color);
    void setGreyishBrownColor(const QColor& color);
    void setWarmGreyColor(const QColor& color);
    void setWhiteThree(const QColor& color);
    // Writes its own field only: a new blueColor does not carry over to this translucent blue, nor
    // the other way round.
    void setBlueColorAlph5(const QColor& color);

signals:
    // The seven signals without an argument belong to the silent colours. They give their
    // properties a NOTIFY name, without which the QML engine warns about bindings that depend on
    // them.
    void blueColorChanged();
    void whiteColorChanged();
    void whiteTwoColorChanged();
    void greyishBrownColorChanged();
    void warmGreyColorChanged();
    void whiteThreeChanged();
    void blueColorAlph5Changed();
    // From here on the signals carry the new value, copied when emitted, so a write made by one
    // handler does not alter what the remaining handlers receive.
    void authorAnnotationColorChanged(QColor color);
    // If a directly connected handler of 12 writes 14, the handlers after it get 14 first and 12
    // last; pageInset() then returns 14, so read the getter where the latest value matters.
    void pageInsetChanged(int inset);
    void signatureColor1Changed(QColor color);
    void signatureColor2Changed(QColor color);
    void signatureColor3Changed(QColor color);
    void signatureColor4Changed(QColor color);
    void signatureColor5Changed(QColor color);
    void publicAnnotationColorChanged(QColor color);
    void maximumRegValueLengthChanged(int length);
    void documentStatusBarHeightChanged(int height);
    void passwordLengthRequiredChanged(int length);

public slots:
    // These writers are slots, so a signal with a matching argument can drive them directly. Two
    // objects connected to each other both ways settle after one round, because an equal value is
    // not announced again.
    void setAuthorAnnotationColor(const QColor& color);
    void setPageInset(int inset);
    void setSignatureColor1(const QColor& color);
    void setSignatureColor2(const QColor& color);
    void setSignatureColor3(const QColor& color);
    void setSignatureColor4(const QColor& color);
    void setSignatureColor5(const QColor& color);
    void setPublicAnnotationColor(const QColor& color);
    // The integer writers store the number as given, without a range check; zero and negative
    // values are kept and announced too.
    void setMaximumRegValueLength(int length);
    /// Spelled with a capital T, as the editor calls it.
    void seTdocumentStatusBarHeight(int height);
    void setPasswordLengthRequired(int length);

private:
    // Private, so that instance() stays the only place that makes a Theme. The fields start from
    // the initialisers below, and no signal is emitted for them.
    Theme();

    // Six hex digits carry no alpha, which makes the colour fully opaque.
    QColor m_publicAnnotationColor{QStringLiteral("#686868")};
    // Alpha comes first: FF is opaque, then red D0, green 02, blue 1B. Writing "#D0021B" therefore
    // equals this default and emits nothing.
    QColor m_signatureColor1{QStringLiteral("#FFD0021B")};
    QColor m_signatureColor2{QStringLiteral("#FF010101")};
    QColor m_signatureColor3{QStringLiteral("#FF5C2B85")};
    QColor m_signatureColor4{QStringLiteral("#FFDCDCDC")};
    QColor m_signatureColor5{QStringLiteral("#FF1E6AB4")};
    // A different value for this or another silent colour should be set before the QML that reads
    // it is loaded, since bindings evaluated earlier are not told.
    QColor m_blueColor{QStringLiteral("#2980cc")};
    QColor m_whiteColor{QStringLiteral("#f9f9f9")};
    QColor m_whiteTwoColor{QStringLiteral("#dbdbdb")};
    QColor m_greyishBrownColor{QStringLiteral("#444444")};
    QColor m_warmGreyColor{QStringLiteral("#8e8e8e")};
    QColor m_whiteThree{QStringLiteral("#ebebeb")};
    // Read as alpha ff, red 00, green 9b, blue ff, not as red first.
    QColor m_authorAnnotationColor{QStringLiteral("#ff009bff")};
    // The components of m_blueColor's default with alpha 50 of 255, about 20 % opaque. They are
    // written out, not derived, so a change of that default has to be repeated here to keep the
    // two matching.
    QColor m_blueColorAlph5{0x29, 0x80, 0xcc, 50};
    int m_pageInset = 10;
    int m_maximumRegValueLength = 60;
    int m_documentStatusBarHeight = 25;
    int m_passwordLengthRequired = 8;
};
