#pragma once

#include <QList>
#include <QObject>

class QPushButton;

// Return and Enter (the keypad's too) press the focused button once, as
// Space does. Without this only Space would, since the window has no default
// button for Return to fall to.
class ButtonKeys : public QObject {
    Q_OBJECT

public:
    // One filter, owned by `owner`, watches every button given.
    static void installOn(const QList<QPushButton*>& buttons, QObject* owner);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ButtonKeys(QObject* owner) : QObject(owner) {}
};
