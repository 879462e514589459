#include "app/SettingMenuBox.h"

#include <QStyleOptionGroupBox>
#include <QStylePainter>

void SettingMenuBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionGroupBox option;
    initStyleOption(&option);

    // A thin frame a shade darker than the window, its corners left open so
    // they read as rounded, around a faintly sunken inside: the usual look,
    // in shades of the window's colour. Each shade is worked out here rather
    // than blended: Qt spreads blended lines over threads of its own, which
    // costs more than drawing a few opaque ones.
    const QRect contents =
        style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this);
    const QRect frame(QPoint(1, contents.top() - 1), QPoint(width() - 1, height() - 1));
    const QRect inside = frame.adjusted(1, 1, -1, -1);
    const QColor window = palette().color(QPalette::Window);
    // The window's colour with black laid over it at `alpha` of 255.
    const auto shade = [&window](int alpha) {
        const auto darken = [alpha](int channel) { return (channel * (255 - alpha) + 127) / 255; };
        return QColor(darken(window.red()), darken(window.green()), darken(window.blue()));
    };
    painter.fillRect(inside, shade(3));
    painter.setPen(shade(7));
    painter.drawLine(inside.topLeft(), inside.topRight());
    painter.drawLine(inside.left(), inside.top() + 1, inside.left(), inside.bottom());
    painter.setPen(shade(6));
    painter.drawLine(inside.left() + 1, inside.bottom(), inside.right(), inside.bottom());
    painter.drawLine(inside.right(), inside.top() + 1, inside.right(), inside.bottom() - 1);
    painter.setPen(shade(26));
    painter.drawLine(frame.left() + 1, frame.top(), frame.right() - 1, frame.top());
    painter.drawLine(frame.left() + 1, frame.bottom(), frame.right() - 1, frame.bottom());
    painter.drawLine(frame.left(), frame.top() + 1, frame.left(), frame.bottom() - 1);
    painter.drawLine(frame.right(), frame.top() + 1, frame.right(), frame.bottom() - 1);

    // The title, as the style draws it.
    option.subControls &= ~QStyle::SC_GroupBoxFrame;
    painter.drawComplexControl(QStyle::CC_GroupBox, option);
}
