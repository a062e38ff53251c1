#pragma once

#include <memory>

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QString>
#include <QUrl>
#include <QVector>

class KernelEventRelay;
class QPainter;

/// The surface on which the user draws, imports, stores and reloads a signature or initials:
/// a 1200 x 900 drawing in one colour on a transparent ground, freehand strokes with three
/// brushes, PNG files, and the user's stored images in the kernel's signature store.
///
/// Geometry: the drawing is centred in the item at drawingScale item pixels per drawing pixel;
/// item points map to drawing pixels truncated. The item's implicit size is the drawing's at
/// that scale. (The drawing scale is not QQuickItem's scale, which stays the item transform.)
///
/// Strokes: startPoint, nextPoint and endPoint take item points; points within 15 drawing
/// pixels of the previous one are dropped (not by the eraser) and collinear middle points
/// removed; the live stroke is painted over the drawing and drawn into it at endPoint.
///
/// Colour: pixel (0, 0) of a saved drawing carries the colour's index in colorModel (white with
/// that alpha), so a drawing read back selects its colour; without the marker the first opaque
/// pixel of a model colour selects it; else colorModel[1].
///
/// Files: save() writes the drawing as "<uuid>_m" / "<uuid>" alternately (the name changes, so
/// images showing the URL reload) under drawingsFolder(), mode 0600, then sets source to it.
/// It deletes only the file it wrote last, never a source it was given (a kernel copy, a
/// resource). saveLegals() files source and a 100 x 100 preview as the user's signature or
/// initials (by signatureType), or removes the stored one when the drawing was cleared.
/// Failures are logged; source stays.
///
/// Drafts: a view given a draftName keeps what the user draws as a private draft,
/// draftsFolder()/<draftName>.png (mode 0600, written durably): after each stroke, clear, import
/// or colour change, and every few points (at most twice a second) while a stroke is drawn. restoreDraft()
/// offers it back (a process killed or a display lost leaves it); a successful save() and discardDraft()
/// remove it. Without a draftName nothing is kept.
///
/// Stored image changes: a view whose signatureType is Signature (Initials) hears SignatureChanged
/// (InitialsChanged) from the remote eventer (other devices) and from the signature store (local changes)
/// through a KernelEventRelay, and reloads from the store unless it is modified. Setting
/// another type, and the destructor, remove both registrations first.
///
/// GUI thread only (the relay posts here).
class TLPaintView : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QList<QColor> colorModel READ colorModel WRITE setColorModel NOTIFY colorModelChanged)
    Q_PROPERTY(int colorIndex READ colorIndex NOTIFY colorIndexChanged)
    Q_PROPERTY(PaintViewSignatureType signatureType READ signatureType WRITE setSignatureType NOTIFY
                   signatureTypeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QImage signatureImage READ signatureImage WRITE setSignatureImage NOTIFY signatureImageChanged)
    Q_PROPERTY(PaintViewBrushStyle brushStyle READ brushStyle WRITE setBrushStyle NOTIFY brushStyleChanged)
    Q_PROPERTY(double drawingScale READ drawingScale WRITE setDrawingScale NOTIFY drawingScaleChanged)
    Q_PROPERTY(int textureWidth READ textureWidth NOTIFY textureWidthChanged)
    Q_PROPERTY(int textureHeight READ textureHeight NOTIFY textureHeightChanged)
    Q_PROPERTY(bool isModify READ isModify WRITE setIsModify NOTIFY isModifyChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty WRITE setIsEmpty NOTIFY isEmptyChanged)
    Q_PROPERTY(bool isDrawBorders READ isDrawBorders WRITE setIsDrawBorders NOTIFY isDrawBordersChanged)
    /// Why the last importFile() refused its file, in words for the user; empty after one that
    /// took its picture.
    Q_PROPERTY(QString importFailure READ importFailure NOTIFY importFailureChanged)
    Q_PROPERTY(QString draftName READ draftName WRITE setDraftName NOTIFY draftNameChanged)

public:
    enum PaintViewBrushStyle
    {
        PaintViewPen = 0,
        PaintViewNarrow = 1,
        PaintViewEarase = 2,
    };
    Q_ENUM(PaintViewBrushStyle)

    enum PaintViewSignatureType
    {
        PaintViewSignature = 0,
        PaintViewInitials = 1,
        PaintViewUnknown = 2,
    };
    Q_ENUM(PaintViewSignatureType)

    explicit TLPaintView(QQuickItem* parent = nullptr);
    /// Removes the event registrations first.
    ~TLPaintView() override;

    [[nodiscard]] QList<QColor> colorModel() const { return m_colorModel; }
    [[nodiscard]] int colorIndex() const { return m_colorIndex; }
    [[nodiscard]] PaintViewSignatureType signatureType() const { return m_signatureType; }
    [[nodiscard]] QColor color() const { return m_color; }
    [[nodiscard]] QUrl source() const { return m_source; }
    [[nodiscard]] QImage signatureImage() const { return m_drawing; }
    [[nodiscard]] PaintViewBrushStyle brushStyle() const { return m_brushStyle; }
    [[nodiscard]] double drawingScale() const { return m_drawingScale; }
    /// The drawing's width (1200 while it has none).
    [[nodiscard]] int textureWidth() const;
    /// The drawing's height (900 while it has none).
    [[nodiscard]] int textureHeight() const;
    [[nodiscard]] bool isModify() const { return m_isModify; }
    [[nodiscard]] bool isEmpty() const { return m_isEmpty; }
    [[nodiscard]] const QString& importFailure() const { return m_importFailure; }
    [[nodiscard]] bool isDrawBorders() const { return m_isDrawBorders; }
    [[nodiscard]] QString draftName() const { return m_draftName; }
    /// The live stroke's points, in drawing pixels.
    [[nodiscard]] const QVector<QPoint>& strokePoints() const { return m_stroke; }

    /// Where save() and saveLegals() write: Shell::PlainFolder::subfolder("drawings"); empty
    /// when there is no usable folder (nothing is written then).
    [[nodiscard]] static QString drawingsFolder();
    /// Where drafts are kept: "drafts" in the signed-in user's data folder (else the
    /// application's data folder), 0700; empty when it cannot be made.
    [[nodiscard]] static QString draftsFolder();

    void paint(QPainter* painter) override;

    Q_INVOKABLE void saveLegals();
    Q_INVOKABLE void startPoint(QPointF point);
    Q_INVOKABLE void nextPoint(QPointF point);
    Q_INVOKABLE void endPoint(QPointF point);
    Q_INVOKABLE void clear();
    /// Stores the drawing as the user's image (a cleared one removes it); false when it
    /// could not be written.
    Q_INVOKABLE bool save();
    Q_INVOKABLE void loadFromKernel();
    /// `url` is a local-file URL text of a JPG, PNG or BMP picture; false, the drawing kept,
    /// when it cannot be read or shows nothing, with the reason in importFailure.
    Q_INVOKABLE bool importFile(const QString& url);
    /// Shows the kept draft, modified, in place of the drawing; false (nothing changed) when
    /// there is none or it cannot be read.
    Q_INVOKABLE bool restoreDraft();
    /// Removes the kept draft (the user dropped the drawing).
    Q_INVOKABLE void discardDraft();

public slots:
    /// Reads the drawing from `url` (a local file, else a resource path) as PNG; an unreadable
    /// file gives a blank drawing.
    void loadImage(const QUrl& url);
    void setSignatureImage(const QImage& image);
    /// Always stores and emits (sourceChanged reloads the drawing).
    void setSource(const QUrl& source);
    void setColor(const QColor& color);
    void setBrushStyle(PaintViewBrushStyle brushStyle);
    /// Ignored when negative or fuzzy-equal.
    void setDrawingScale(double drawingScale);
    void setSignatureType(PaintViewSignatureType signatureType);
    void setIsModify(bool isModify);
    void setIsDrawBorders(bool isDrawBorders);
    void setColorModel(const QList<QColor>& colorModel);
    void setIsEmpty(bool isEmpty);
    void setDraftName(const QString& draftName);

signals:
    void signatureImageChanged();
    void sourceChanged(QUrl source);
    void colorChanged(QColor color);
    void brushStyleChanged(PaintViewBrushStyle brushStyle);
    void drawingScaleChanged(double drawingScale);
    void textureWidthChanged(int textureWidth);
    void textureHeightChanged(int textureHeight);
    void signatureTypeChanged(PaintViewSignatureType signatureType);
    void isModifyChanged(bool isModify);
    void isDrawBordersChanged(bool isDrawBorders);
    void colorModelChanged(QList<QColor> colorModel);
    void colorIndexChanged(int colorIndex);
    void isEmptyChanged(bool isEmpty);
    void importFailureChanged(const QString& importFailure);
    void draftNameChanged(QString draftName);

private:
    void setImportFailure(const QString& failure);
    void addPoint(QPointF point);
    void commitStroke();
    void resetColor();
    void updateColorMarker();
    void updateImplicitSize();
    /// The draft's path; empty without a draftName or a folder.
    [[nodiscard]] QString draftPath() const;
    /// Writes the drawing, with the live stroke drawn in, as the draft (when modified).
    void keepDraft();
    /// A stored image changed (relay, GUI thread): reload unless modified.
    void onLegalsChanged();
    [[nodiscard]] QPoint toDrawing(QPointF itemPoint) const;

    QVector<QPoint> m_stroke;
    QImage m_drawing;
    bool m_isEmpty = false;
    QString m_importFailure;
    QUrl m_source;
    QColor m_color;
    double m_drawingScale = 1.0;
    PaintViewBrushStyle m_brushStyle = PaintViewPen;
    PaintViewSignatureType m_signatureType = PaintViewUnknown;
    bool m_isModify = false;
    bool m_isDrawBorders = false;
    QList<QColor> m_colorModel;
    int m_colorIndex = 1;
    /// The file save() wrote last; the only one it may delete.
    QString m_ownFile;
    QString m_draftName;
    /// Set while a read drawing's colour is applied.
    bool m_loading = false;
    /// Since the draft was last written during a stroke, and the stroke's points it held then.
    QElapsedTimer m_sinceDraft;
    int m_strokeKept = 0;
    std::unique_ptr<KernelEventRelay> m_relay;
};
