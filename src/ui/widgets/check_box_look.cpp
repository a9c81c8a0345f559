/*
 * Swaps the indicator of one QCheckBox for a box painted in palette colours, by giving that widget
 * a proxy style of its own over Fusion. Other primitives go on to the base style, and the colours
 * are fetched with palette_color at each paint, not kept.
 */
#include "ui/widgets/check_box_look.h"

#include <QCheckBox>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include "ui/theme.h"

namespace velno {
namespace {

constexpr qreal DIMMED_OPACITY = 0.45;

class PaletteCheckBoxStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the Fusion style created here.
    PaletteCheckBoxStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const bool ticked = option->state & State_On;
        const bool enabled = option->state & State_Enabled;
        // The 1-pixel pen is centred on the path, so half a pixel inward keeps the outline on
        // whole pixels: a 13-pixel rect becomes 0.5 to 12.5 and the stroke covers 0 to 13.
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Opacity set here dims box and tick alike, until restore() ends it.
        if (!enabled) painter->setOpacity(DIMMED_OPACITY);
        painter->setPen(QPen(palette_color(ticked ? "accent" : "muted"), 1));
        painter->setBrush(palette_color(ticked ? "accent" : "card_bg"));
        painter->drawRoundedRect(box, 3, 3);
        if (ticked) {
            // A tick through three points of the box, thick enough to read at 13 px.
            const qreal w = box.width(), h = box.height();
            QPainterPath tick;
            tick.moveTo(box.left() + w * 0.22, box.top() + h * 0.52);
            tick.lineTo(box.left() + w * 0.42, box.top() + h * 0.72);
            tick.lineTo(box.left() + w * 0.78, box.top() + h * 0.30);
            painter->setPen(QPen(palette_color("accent_fg"), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick);
        }
        painter->restore();
    }
};

}  // namespace

void apply_check_box_look(QCheckBox* box) {
    auto* style = new PaletteCheckBoxStyle;
    // setStyle() does not take ownership, so the parent is what deletes the style along with the
    // box.
    style->setParent(box);
    box->setStyle(style);
}

}  // namespace velno
