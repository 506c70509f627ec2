/*
 * Draws the panel's icons and its substitute cover in code, and supplies the style sheet for its
 * widgets. MakeIcon has DrawIcon paint the same shape twice, once for each button state, while
 * MakeCover scales its note to the size asked for. Nothing is kept between calls, so a caller
 * should hold on to the result. Pixmaps need a running QGuiApplication.
 */
#include "PanelLook.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// Collects the shape in one path on a fixed 96 by 96 grid and fills it once, without an outline
// that would widen it.
QPixmap DrawIcon(TIcon icon, const QColor &colour)
{
    QPixmap pixmap(96, 96);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // A path fills by the odd-even rule unless told otherwise, so shapes that overlap within it
    // would leave a hole. The shapes below at most touch.
    QPainterPath path;
    const auto triangle = [&path](QPointF a, QPointF b, QPointF c) {
        path.moveTo(a);
        path.lineTo(b);
        path.lineTo(c);
        path.closeSubpath();
    };
    switch (icon) {
    case TIcon::Play:
        // The corners average to x = (30 + 30 + 80) / 3, about 47, so the triangle's weight sits
        // near the middle at 48.
        triangle({ 30, 18 }, { 30, 78 }, { 80, 48 });
        break;
    case TIcon::Pause:
        // The bars cover 26 to 42 and 54 to 70, which is even about 48.
        path.addRoundedRect(26, 20, 16, 56, 3, 3);
        path.addRoundedRect(54, 20, 16, 56, 3, 3);
        break;
    case TIcon::Stop:
        path.addRoundedRect(24, 24, 48, 48, 5, 5);
        break;
    case TIcon::Prev:
        path.addRoundedRect(20, 24, 10, 48, 2, 2);
        triangle({ 74, 24 }, { 74, 72 }, { 32, 48 });
        break;
    case TIcon::Next:
        // Prev mirrored about x = 48: its tip at 32 becomes 64, and its bar from 20 to 30 becomes
        // 66 to 76.
        triangle({ 22, 24 }, { 22, 72 }, { 64, 48 });
        path.addRoundedRect(66, 24, 10, 48, 2, 2);
        break;
    case TIcon::Rewind:
        // The left triangle's base and the right one's tip meet at x = 48.
        triangle({ 48, 26 }, { 48, 70 }, { 12, 48 });
        triangle({ 84, 26 }, { 84, 70 }, { 48, 48 });
        break;
    case TIcon::Forward:
        triangle({ 12, 26 }, { 12, 70 }, { 48, 48 });
        triangle({ 48, 26 }, { 48, 70 }, { 84, 48 });
        break;
    }
    painter.drawPath(path);
    painter.end();
    return pixmap;
}

} // namespace

QIcon MakeIcon(TIcon icon)
{
    // The two colours are those the style sheet gives to normal and disabled text. Without the
    // second pixmap Qt would derive a disabled look of its own from the first.
    QIcon result(DrawIcon(icon, QColor(0xe8, 0xea, 0xed)));
    // Greyed out with its button while the panel is not connected.
    result.addPixmap(DrawIcon(icon, QColor(0x59, 0x62, 0x6b)), QIcon::Disabled);
    return result;
}

QPixmap MakeCover(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient shade(0, 0, size, size);
    shade.setColorAt(0, QColor(0x2a, 0x3a, 0x4f));
    shade.setColorAt(1, QColor(0x1a, 0x22, 0x2c));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    // The radius stays at 14 pixels whatever the size, like that of #listCard. The transparent
    // fill leaves the corners clear.
    painter.drawRoundedRect(QRectF(0, 0, size, size), 14, 14);
    // A quaver: head, stem and flag.
    const qreal u = size / 128.0;
    painter.setBrush(QColor(0x4f, 0x9d, 0xff));
    // The note is laid out on a grid of 128 units: at size 256, u is 2 and the head's centre lies
    // at (108, 172). The stem runs down to 88, into the head, so that no gap shows between them.
    painter.drawEllipse(QPointF(54 * u, 86 * u), 15 * u, 12 * u);
    painter.drawRect(QRectF(64 * u, 32 * u, 6 * u, 56 * u));
    QPainterPath flag;
    flag.moveTo(64 * u, 32 * u);
    flag.cubicTo(76 * u, 40 * u, 90 * u, 46 * u, 86 * u, 66 * u);
    flag.cubicTo(84 * u, 54 * u, 76 * u, 50 * u, 70 * u, 48 * u);
    flag.closeSubpath();
    painter.drawPath(flag);
    return pixmap;
}

// The # selectors match object names, so renaming a widget's object loses its rules. Those with
// [active] or [offline] match properties, and a widget must be polished again after such a
// property changes.
QString PanelStyleSheet()
{
    // An id outranks a class, so #volumeLabel and #playButton need :disabled rules of their own.
    // The slider handle's margin of -9px lets its 26px stand out of the 8px groove: 8 + 2 * 9 =
    // 26.
    return QStringLiteral(R"(
TPanelWindow { background: #0f1317; }
QWidget { color: #e8eaed; font-family: "DejaVu Sans"; font-size: 16px; }
QLabel { background: transparent; }
#statusLabel, #buttonStateLabel { color: #8a949e; font-size: 13px; }
#statusDot { font-size: 12px; }
#playStateLabel { color: #4f9dff; font-size: 13px; font-weight: bold; letter-spacing: 2px; }
#titleLabel { font-size: 30px; font-weight: bold; }
#artistLabel { font-size: 21px; }
#albumLabel { font-size: 18px; color: #9aa4ae; }
#elapsedLabel, #durationLabel, #volumeLabel { font-size: 15px; color: #c4cbd2; }
#listCard { background: #161c22; border: 1px solid #252e37; border-radius: 14px; }
#listTitleLabel { font-size: 19px; font-weight: bold; }
QPushButton { background: #222a32; border: 1px solid #2f3943; border-radius: 12px;
              padding: 6px 10px; }
QPushButton:pressed { background: #3a4c60; border-color: #4f9dff; }
QPushButton[active="true"] { border: 2px solid #4f9dff; color: #ffffff; }
#playButton { background: #2f6fd6; border-color: #2f6fd6; }
#playButton:pressed { background: #2457a8; }
#menuButton { font-size: 15px; padding: 4px 12px; }
QProgressBar { background: #252e37; border: none; border-radius: 4px; }
QProgressBar::chunk { background: #4f9dff; border-radius: 4px; }
QSlider::groove:horizontal { height: 8px; background: #252e37; border-radius: 4px; }
QSlider::sub-page:horizontal { background: #4f9dff; border-radius: 4px; }
QSlider::handle:horizontal { background: #e8eaed; width: 26px; height: 26px;
                             margin: -9px 0; border-radius: 13px; }
QListWidget { background: transparent; border: none; font-size: 18px; outline: none; }
QListWidget::item { padding: 9px 10px; border-bottom: 1px solid #222a32; }
QListWidget::item:selected { background: #2f6fd6; color: #ffffff; border-radius: 8px; }
QScrollBar:vertical { background: transparent; width: 8px; }
QScrollBar::handle:vertical { background: #3a4550; border-radius: 4px; min-height: 30px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; }
#titleLabel[offline="true"] { color: #e0a030; }
#artistLabel[offline="true"] { font-size: 18px; color: #9aa4ae; }
QLabel:disabled, #volumeLabel:disabled, QListWidget:disabled { color: #59626b; }
QPushButton:disabled { background: #181e24; border-color: #222a32; color: #59626b; }
#playButton:disabled { background: #1c2a3b; border-color: #1c2a3b; }
QPushButton[active="true"]:disabled { border: 1px solid #222a32; }
QListWidget::item:selected:disabled { background: #222a32; color: #7a848e; }
QSlider::sub-page:horizontal:disabled { background: #3a4550; }
QSlider::handle:horizontal:disabled { background: #59626b; }
    )");
}
