#include "app/ButtonKeys.h"

#include <QKeyEvent>
#include <QPushButton>

void ButtonKeys::installOn(const QList<QPushButton*>& buttons, QObject* owner) {
    auto* filter = new ButtonKeys(owner);
    for (QPushButton* button : buttons)
        button->installEventFilter(filter);
}

bool ButtonKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // With Ctrl, Alt or Shift held the key means something else.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto* button = qobject_cast<QPushButton*>(watched);
    if (!button || !button->isEnabled())
        return false;
    // A held key presses once, like Space, not once per repeat.
    if (!key->isAutoRepeat())
        button->click();
    return true;
}
