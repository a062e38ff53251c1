/*
 * Keeps one drawing as an image and moves it between the user's pointer, PNG files, a private
 * draft and the kernel's stored images. Pointer input is mapped to drawing pixels and gathered in
 * m_stroke, which is painted over m_drawing until commitStroke() draws it in. A changed source
 * runs through loadImage() and setSignatureImage(), which also picks the colour by calling
 * setColor(). The modified flag ties these paths together: it lets drafts be written and holds
 * back reloads from the store. saveLegals() files whatever file source names, so save() has to run
 * before it.
 */
#include "Paint/TLPaintView.h"

#include "Paint/PaintImaging.h"
#include "Paint/PaintStroke.h"
#include "Services/KernelEventRelay.h"
#include "Services/KernelSetup.h"
#include "Services/PlainFolder.h"
#include "Services/PrivateFiles.h"
#include "Services/Theme.h"
#include "foundation/Result.h"
#include "session/LegalsStorage.h"
#include "session/Session.h"
#include "sync/RemoteEventer.h"

#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QSize>
#include <QUuid>

namespace {

const QString OwnSuffix = QStringLiteral("_m");

// The switch has no default, so a compiler can warn about an enumerator added later. Any value
// that matches no case still ends at the pen.
PaintStroke::Brush strokeBrush(TLPaintView::PaintViewBrushStyle style)
{
    switch (style) {
    case TLPaintView::PaintViewNarrow:
        return PaintStroke::Brush::Narrow;
    case TLPaintView::PaintViewEarase:
        return PaintStroke::Brush::Eraser;
    case TLPaintView::PaintViewPen:
        break;
    }
    return PaintStroke::Brush::Pen;
}

// The other name of a drawing file: a final "_m" dropped, else appended. A changed name makes
// images that show the URL read the file again.
QString toggledName(const QString& path)
{
    // For example "a_m" becomes "a", and the next call turns "a" back into "a_m".
    return path.endsWith(OwnSuffix) ? path.chopped(OwnSuffix.size()) : path + OwnSuffix;
}

// saveLegals() returns nothing, so this log line is what tells of its failures.
void warnLegals()
{
    qWarning() << "*Warning!!! Can't storage legals";
}

// How often a stroke being drawn is written into the draft: after this many new points, and
// no sooner than this interval after the last time.
constexpr int DraftPoints = 4;
constexpr qint64 DraftIntervalMs = 500;

// True when no pixel but the colour marker at (0, 0) shows anything.
bool showsNothing(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        // Row 0 starts at x = 1 because a written marker can give pixel (0, 0) some alpha even
        // when nothing is drawn.
        for (int x = y == 0 ? 1 : 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                return false;
        }
    }
    return true;
}

} // namespace

// The start colour is the second of the model, which agrees with the initial m_colorIndex of 1 and
// with what resetColor() selects.
TLPaintView::TLPaintView(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , m_drawing(PaintImaging::blankDrawing())
    , m_color(Theme::instance()->signatureColor2())
    , m_colorModel{Theme::instance()->signatureColor1(), Theme::instance()->signatureColor2(),
                   Theme::instance()->signatureColor3(), Theme::instance()->signatureColor4(),
                   Theme::instance()->signatureColor5()}
{
    setMipmap(true);
    // Every change of source, from QML or from save() and loadFromKernel(), reloads the drawing.
    connect(this, &TLPaintView::sourceChanged, this, &TLPaintView::loadImage);
    updateImplicitSize();
}

// The relay's callback captures this, so it must not outlive the members it reads.
TLPaintView::~TLPaintView()
{
    // Both registrations go before anything of the view does.
    m_relay.reset();
}

int TLPaintView::textureWidth() const
{
    return m_drawing.width() > 0 ? m_drawing.width() : PaintImaging::DrawingWidth;
}

int TLPaintView::textureHeight() const
{
    return m_drawing.height() > 0 ? m_drawing.height() : PaintImaging::DrawingHeight;
}

QString TLPaintView::drawingsFolder()
{
    return Shell::PlainFolder::subfolder(QStringLiteral("drawings"));
}

QString TLPaintView::draftsFolder()
{
    QString base;
    try {
        base = QString::fromStdString(CQ::Session::config().dataFolder);
    } catch (const std::exception& error) {
        qWarning("No session configuration for drafts: %s", error.what());
    }
    // Covers both a session that threw and one whose configured folder is empty.
    if (base.isEmpty())
        base = KernelSetup::dataFolder();
    const QString folder = base + QStringLiteral("/drafts");
    if (!Shell::PrivateFiles::makeFolder(folder)) {
        qWarning("[FILE]Can't create the drafts folder");
        return {};
    }
    return folder;
}

void TLPaintView::paint(QPainter* painter)
{
    const double scale = m_drawingScale;
    if (scale <= 0.0 || m_drawing.isNull())
        return;
    // The offsets are in drawing pixels because translate() comes after scale(). With an item 800
    // wide, scale 0.5 and a drawing 1200 wide, offsetX is (800 - 600) * 0.5 / 0.5 = 200, and the
    // frame starts at item pixel 100.
    const double offsetX = ((width() - scale * m_drawing.width()) * 0.5) / scale;
    const double offsetY = ((height() - scale * m_drawing.height()) * 0.5) / scale;
    const QRect frame(static_cast<int>(scale * offsetX), static_cast<int>(scale * offsetY),
                      static_cast<int>(scale * m_drawing.width()),
                      static_cast<int>(m_drawing.height() * scale));

    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (m_isDrawBorders) {
        QPen pen(QBrush(Theme::instance()->whiteTwoColor()), 2.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
        pen.setDashPattern({10.0, 5.0});
        painter->setPen(pen);
        painter->setBrush(Qt::transparent);
        // Lines are drawn just on the sides where the item leaves room around the drawing; a
        // drawing that fills the height gets no top or bottom line.
        if (frame.top() > 0) {
            painter->drawLine(frame.topLeft(), frame.topRight());
            painter->drawLine(frame.bottomLeft(), frame.bottomRight());
        }
        if (frame.left() > 0) {
            painter->drawLine(frame.topLeft(), frame.bottomLeft());
            painter->drawLine(frame.topRight(), frame.bottomRight());
        }
    }
    // The clip is set before scaling because the frame is in item pixels, and after the border
    // because half the pen's width lies outside the frame. It keeps a live stroke from showing
    // beyond the drawing.
    painter->setClipRect(frame);
    painter->scale(scale, scale);
    painter->translate(offsetX, offsetY);
    painter->drawImage(0, 0, m_drawing);
    PaintStroke::drawStroke(*painter, m_stroke, m_color, strokeBrush(m_brushStyle));
    painter->restore();
}

// Stores the file that source names, while the preview comes from m_drawing. The two agree when
// save() has just succeeded. After a clear, m_isEmpty selects removal and no file is needed.
void TLPaintView::saveLegals()
{
    const bool signature = m_signatureType == PaintViewSignature;
    if (m_signatureType == PaintViewUnknown) {
        warnLegals();
        return;
    }
    if (m_isEmpty) {
        const CQ::Result removed =
            signature ? CQ::LegalsStorage::removeSignature() : CQ::LegalsStorage::removeInitials();
        if (removed != CQ::Result::Ok)
            warnLegals();
        return;
    }
    const QString path = m_source.toLocalFile();
    const QString folder = drawingsFolder();
    if (path.isEmpty() || folder.isEmpty()) {
        warnLegals();
        return;
    }
    // The preview goes beside the drawings, never beside a copy the kernel made; the store keeps
    // its own copy, so the file goes once filed.
    const QString preview =
        folder + QLatin1Char('/') + QFileInfo(path).fileName() + QStringLiteral("_preview");
    // The aspect ratio is dropped: 1200 x 900 becomes 100 x 100, shrunk 12 times across and 9
    // times down.
    if (!PaintImaging::writePng(m_drawing.scaled(100, 100, Qt::IgnoreAspectRatio, Qt::FastTransformation),
                                preview)) {
        warnLegals();
        return;
    }
    const std::string image = path.toStdString();
    const std::string small = preview.toStdString();
    const CQ::Result stored = signature ? CQ::LegalsStorage::setSignature(image, small)
                                        : CQ::LegalsStorage::setInitials(image, small);
    if (stored != CQ::Result::Ok)
        warnLegals();
    // Reached after a failed store as well, so no preview is left among the drawings.
    QFile::remove(preview);
}

// A count of zero lets the new stroke's first draft be written without waiting for the interval.
void TLPaintView::startPoint(QPointF point)
{
    m_strokeKept = 0;
    addPoint(point);
}

// The first draft of a stroke is written at 4 kept points; the next needs at least 8 points and
// 500 ms since the last. The timer is read just when m_strokeKept is not zero, that is after it
// was started. Dropped points and removed middle points do not raise the count.
void TLPaintView::nextPoint(QPointF point)
{
    addPoint(point);
    // A stroke being drawn goes into the draft once it shows something, then every few points
    // it gains, at most about once per interval.
    if (m_stroke.size() - m_strokeKept >= DraftPoints &&
        (m_strokeKept == 0 || m_sinceDraft.elapsed() >= DraftIntervalMs)) {
        keepDraft();
        m_strokeKept = m_stroke.size();
        m_sinceDraft.start();
    }
    update();
}

void TLPaintView::endPoint(QPointF point)
{
    addPoint(point);
    commitStroke();
    // Cleared after commitStroke(), which needs the points, and before keepDraft(), which would
    // otherwise draw the same stroke a second time over the drawing.
    m_stroke.clear();
    m_strokeKept = 0;
    keepDraft();
    update();
}

void TLPaintView::clear()
{
    setIsEmpty(true);
    // Must precede keepDraft(), which writes nothing for an unmodified drawing.
    setIsModify(true);
    m_drawing = PaintImaging::blankDrawing();
    // Emptied before resetColor(), since a colour change there writes a draft and would put the
    // cleared stroke into it.
    m_stroke.clear();
    resetColor();
    // Needed although resetColor() may have written a draft: when the colour already is the
    // default, setColor() returns early.
    keepDraft();
    emit signatureImageChanged();
    update();
}

// Draws in a stroke still in progress, then writes the file and makes it the source. The new file
// is written before the old one is removed, so a failed write leaves the earlier file, the source
// and the draft in place.
bool TLPaintView::save()
{
    commitStroke();
    if (m_isEmpty) {
        setIsModify(false);
        setSource(QUrl());
        resetColor();
        // Comes last because a colour change in resetColor() can itself write a draft.
        discardDraft();
        return true;
    }
    const QString folder = drawingsFolder();
    if (folder.isEmpty()) {
        qWarning() << "Can't open file: no folder for drawings";
        return false;
    }
    // Only a file this view wrote is renamed and removed; any other source stays where it is.
    const bool ownSource = !m_ownFile.isEmpty() && m_source == QUrl::fromLocalFile(m_ownFile);
    // A first save gives a new name ending in "_m", the second drops the suffix and the third
    // restores it. A source from elsewhere starts again with a new UUID.
    const QString path = ownSource ? toggledName(m_ownFile)
                                   : folder + QLatin1Char('/') + QUuid::createUuid().toString() + OwnSuffix;
    // The marker has to be in the image before it is written, or the file read back could not name
    // its colour.
    updateColorMarker();
    if (!PaintImaging::writePng(m_drawing, path)) {
        qWarning() << "Can't open file: " + path;
        return false;
    }
    const QString previous = m_ownFile;
    m_ownFile = path;
    if (!previous.isEmpty() && previous != path) {
        QFile::remove(previous);
        qDebug() << "remove file: " + previous;
    }
    // Reset here because setSignatureImage() leaves the flag alone when the file read back equals
    // the drawing.
    setIsModify(false);
    setSource(QUrl::fromLocalFile(path));
    discardDraft();
    qDebug() << "file saved: " + path;
    return true;
}

void TLPaintView::loadFromKernel()
{
    if (m_signatureType == PaintViewUnknown)
        return;
    const bool signature = m_signatureType == PaintViewSignature;
    const bool stored = signature ? CQ::LegalsStorage::hasSignature() : CQ::LegalsStorage::hasInitials();
    std::string path;
    const CQ::Result read = !stored     ? CQ::Result::Failed
                            : signature ? CQ::LegalsStorage::getSignature(path)
                                        : CQ::LegalsStorage::getInitials(path);
    // With nothing stored or a failed read the source becomes empty, which loadImage() turns into
    // a blank drawing.
    setSource(read == CQ::Result::Ok ? QUrl::fromLocalFile(QString::fromStdString(path)) : QUrl());
}

// The drawing is touched once the picture has been both read and found to show something; each
// earlier return leaves it as it was.
bool TLPaintView::importFile(const QString& url)
{
    const QString path = QUrl(url).toLocalFile();
    const QFileInfo file(path);
    // “name” as the user chose it.
    const QString named = QStringLiteral("\u201C") + file.fileName() + QStringLiteral("\u201D");
    const QImage picture = PaintImaging::readPicture(path);
    if (picture.isNull()) {
        qDebug() << "Can't read the picture:" << url;
        if (!file.isFile() || !file.isReadable())
            setImportFailure(named + QStringLiteral(" could not be opened and was not imported."));
        else if (file.size() == 0)
            setImportFailure(named + QStringLiteral(" is empty and was not imported."));
        else
            setImportFailure(named + QStringLiteral(" could not be read as a JPG, PNG or BMP picture and was "
                                                    "not imported."));
        return false;
    }
    const auto drawing = PaintImaging::importedDrawing(picture);
    if (!drawing) {
        qDebug() << "The picture has no visible pixel:" << url;
        setImportFailure(named +
                         QStringLiteral(" shows nothing (every pixel is transparent) and was not imported."));
        return false;
    }
    setImportFailure({});
    setSignatureImage(*drawing);
    resetColor();
    update();
    setIsEmpty(false);
    // Must follow setSignatureImage(), which clears the flag for a new image; without it
    // keepDraft() would write nothing and a stored change could replace the import.
    setIsModify(true);
    keepDraft();
    return true;
}

void TLPaintView::setImportFailure(const QString& failure)
{
    if (failure == m_importFailure)
        return;
    m_importFailure = failure;
    emit importFailureChanged(m_importFailure);
}

// Accepts a draft of exactly the standard drawing size. The source is not changed, so a later
// save() still decides by the old source whether to reuse its own file name.
bool TLPaintView::restoreDraft()
{
    const QString path = draftPath();
    QImage draft;
    if (path.isEmpty() || !QFileInfo::exists(path) || !draft.load(path, "PNG") ||
        draft.size() != QSize(PaintImaging::DrawingWidth, PaintImaging::DrawingHeight)) {
        return false;
    }
    m_stroke.clear();
    setSignatureImage(draft);
    // A draft kept after clear() may hold nothing but its marker, so emptiness is worked out from
    // the pixels.
    setIsEmpty(showsNothing(m_drawing));
    setIsModify(true);
    update();
    qDebug() << "draft restored:" << m_draftName;
    return true;
}

// A missing draft is no failure. The modified flag stays set, so the next stroke or colour change
// can write a new draft.
void TLPaintView::discardDraft()
{
    const QString path = draftPath();
    if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
        qWarning("[FILE]Can't remove a drawing's draft");
}

void TLPaintView::loadImage(const QUrl& url)
{
    m_stroke.clear();
    QString path = url.toLocalFile();
    // A URL that is no local file is taken as a resource: "qrc:/img/a.png" becomes ":/img/a.png".
    if (path.isEmpty())
        path = QLatin1Char(':') + url.path(QUrl::FullyDecoded);
    QImage image;
    // The format is given explicitly because saved drawings have no file extension.
    if (!image.load(path, "PNG")) {
        setSignatureImage(PaintImaging::blankDrawing());
    } else {
        setIsEmpty(false);
        setSignatureImage(image);
    }
    update();
}

void TLPaintView::setSignatureImage(const QImage& image)
{
    if (image == m_drawing)
        return;
    // A transparent colour stands for "none chosen yet". It makes setColor() act even when the new
    // drawing has the same colour as the old one, and shows below whether a colour was found.
    m_color = QColor(Qt::transparent);
    m_drawing = image.convertToFormat(QImage::Format_ARGB32);
    // The colour read with a drawing changes nothing the user drew: no draft of it.
    m_loading = true;
    if (const auto marked = PaintImaging::markerIndex(m_drawing, m_colorModel.size()))
        setColor(m_colorModel.at(*marked));
    else if (const auto found = PaintImaging::scanColor(m_drawing, m_colorModel))
        setColor(m_colorModel.at(*found));
    if (m_color == QColor(Qt::transparent))
        resetColor();
    m_loading = false;
    // Applying the colour sets the modified flag through setColor(), so it is cleared only
    // afterwards.
    setIsModify(false);
    updateImplicitSize();
    emit signatureImageChanged();
    update();
}

void TLPaintView::setSource(const QUrl& source)
{
    m_source = source;
    emit sourceChanged(m_source);
    // The drawing has been reloaded by now, as loadImage() runs directly within sourceChanged, so
    // these sizes are those of the new drawing.
    emit textureWidthChanged(textureWidth());
    emit textureHeightChanged(textureHeight());
}

// A drawing has a single colour, so what is already drawn is recoloured too. m_color must be set
// before updateColorMarker(), which looks it up in the model.
void TLPaintView::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    PaintImaging::recolor(m_drawing, color);
    setIsModify(true);
    updateColorMarker();
    if (!m_loading)
        keepDraft();
    emit colorChanged(m_color);
    update();
}

void TLPaintView::setBrushStyle(PaintViewBrushStyle brushStyle)
{
    if (brushStyle == m_brushStyle)
        return;
    m_brushStyle = brushStyle;
    emit brushStyleChanged(m_brushStyle);
}

// The comparison is relative: from 1.0, a change of 1e-13 gives 0.1 <= 1 and is ignored, while
// 0.001 gives 1e9 and is taken. Zero is accepted; paint() and addPoint() then do nothing.
void TLPaintView::setDrawingScale(double drawingScale)
{
    if (drawingScale < 0.0 || std::abs(m_drawingScale - drawingScale) * 1e12 <=
                                  std::min(std::abs(drawingScale), std::abs(m_drawingScale)))
        return;
    m_drawingScale = drawingScale;
    updateImplicitSize();
    emit drawingScaleChanged(m_drawingScale);
    qDebug() << "current scale: " << m_drawingScale;
    update();
}

// Only subscribes to changes; the stored image is not read here, which takes a call of
// loadFromKernel(). If following fails, the type is still set and announced.
void TLPaintView::setSignatureType(PaintViewSignatureType signatureType)
{
    if (signatureType == m_signatureType)
        return;
    m_relay.reset();
    m_signatureType = signatureType;
    if (m_signatureType != PaintViewUnknown) {
        const int kind = m_signatureType == PaintViewSignature ? CQ::EventKind::SignatureChanged
                                                               : CQ::EventKind::InitialsChanged;
        m_relay = std::make_unique<KernelEventRelay>(
            this, std::vector<int>{kind}, [this](const CQ::Event& /*event*/) { onLegalsChanged(); });
        try {
            // Other devices' changes arrive through the remote eventer, this device's through the store.
            (void)m_relay->attach(CQ::RemoteEventer::getInstance());
            (void)m_relay->attach(CQ::LegalsStorage::getInstance());
        } catch (const std::exception& error) {
            qWarning("The drawing cannot follow the stored image: %s", error.what());
        }
    }
    emit signatureTypeChanged(m_signatureType);
}

void TLPaintView::setIsModify(bool isModify)
{
    if (isModify == m_isModify)
        return;
    m_isModify = isModify;
    emit isModifyChanged(m_isModify);
}

void TLPaintView::setIsDrawBorders(bool isDrawBorders)
{
    if (isDrawBorders == m_isDrawBorders)
        return;
    m_isDrawBorders = isDrawBorders;
    emit isDrawBordersChanged(m_isDrawBorders);
    update();
}

// Leaves the current colour alone; colorIndex is looked up in the new model at the next
// updateColorMarker().
void TLPaintView::setColorModel(const QList<QColor>& colorModel)
{
    if (colorModel == m_colorModel)
        return;
    m_colorModel = colorModel;
    emit colorModelChanged(m_colorModel);
}

// Changes the flag and no pixels. save() and saveLegals() go by this flag, not by the image, when
// they choose between storing and removing.
void TLPaintView::setIsEmpty(bool isEmpty)
{
    if (isEmpty == m_isEmpty)
        return;
    m_isEmpty = isEmpty;
    emit isEmptyChanged(m_isEmpty);
}

// A draft kept under the former name is neither moved nor removed, and one under the new name is
// not loaded.
void TLPaintView::setDraftName(const QString& draftName)
{
    if (draftName == m_draftName)
        return;
    m_draftName = draftName;
    emit draftNameChanged(m_draftName);
}

void TLPaintView::addPoint(QPointF point)
{
    // toDrawing() divides by the scale, so zero must be turned away here.
    if (m_drawingScale <= 0.0)
        return;
    if (!PaintStroke::addPoint(m_stroke, toDrawing(point), strokeBrush(m_brushStyle)))
        return;
    setIsEmpty(false);
    setIsModify(true);
}

// Draws in drawing pixels, without the scale and offset paint() uses. The points stay in m_stroke;
// endPoint() clears them itself.
void TLPaintView::commitStroke()
{
    if (m_stroke.size() < 2)
        return;
    QPainter painter(&m_drawing);
    PaintStroke::drawStroke(painter, m_stroke, m_color, strokeBrush(m_brushStyle));
}

void TLPaintView::resetColor()
{
    // Index 1 needs at least two colours; with a shorter model the current colour stays.
    if (m_colorModel.size() > 1)
        setColor(m_colorModel.at(1));
}

void TLPaintView::updateColorMarker()
{
    // A colour outside the model gives -1, which is both announced as colorIndex and passed to
    // writeMarker().
    const int index = static_cast<int>(m_colorModel.indexOf(m_color));
    if (index != m_colorIndex) {
        m_colorIndex = index;
        emit colorIndexChanged(m_colorIndex);
    }
    PaintImaging::writeMarker(m_drawing, index);
}

// Fractions are cut off: 1200 x 900 at scale 0.333 gives 399 x 299.
void TLPaintView::updateImplicitSize()
{
    setImplicitSize(static_cast<int>(textureWidth() * m_drawingScale),
                    static_cast<int>(textureHeight() * m_drawingScale));
}

// Also creates the drafts folder when needed, through draftsFolder().
QString TLPaintView::draftPath() const
{
    if (m_draftName.isEmpty())
        return {};
    const QString folder = draftsFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + m_draftName + QStringLiteral(".png");
}

void TLPaintView::keepDraft()
{
    if (!m_isModify || m_draftName.isEmpty())
        return;
    const QString path = draftPath();
    if (path.isEmpty())
        return;
    // Painting on the copy detaches it from m_drawing, so the unfinished stroke and the marker go
    // into the draft alone.
    QImage draft = m_drawing;
    if (m_stroke.size() >= 2) {
        // The painter lives in this block so that it has finished with the image before the marker
        // is written and the file saved.
        QPainter painter(&draft);
        PaintStroke::drawStroke(painter, m_stroke, m_color, strokeBrush(m_brushStyle));
    }
    // Written after the stroke, which could otherwise cover pixel (0, 0).
    PaintImaging::writeMarker(draft, static_cast<int>(m_colorModel.indexOf(m_color)));
    if (!PaintImaging::writePng(draft, path))
        qWarning("[FILE]Can't keep a drawing's draft");
}

// A change that arrives while the drawing is modified is dropped, not kept for later; the view
// catches up at a later event or a call of loadFromKernel().
void TLPaintView::onLegalsChanged()
{
    if (!m_isModify)
        loadFromKernel();
}

// Reverses the transform of paint(), and must change together with it. In an 800 x 450 item at
// scale 0.5, the centre (400, 225) maps to (800 - 200, 450 - 0) = (600, 450), the centre of a 1200
// x 900 drawing. Points outside the drawing are not clamped and may be negative.
QPoint TLPaintView::toDrawing(QPointF itemPoint) const
{
    const double scale = m_drawingScale;
    const double offsetX = ((width() - scale * textureWidth()) * 0.5) / scale;
    const double offsetY = ((height() - scale * textureHeight()) * 0.5) / scale;
    return {static_cast<int>(itemPoint.x() / scale - offsetX),
            static_cast<int>(itemPoint.y() / scale - offsetY)};
}
