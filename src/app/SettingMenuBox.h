#pragma once

#include <QGroupBox>

// The group box around the path boxes and the buttons. It draws its own
// frame: the usual style draws it from an image, and the first image a
// program reads makes Qt load every image-format plugin, which would hold
// the window's first frame back by several milliseconds.
class SettingMenuBox : public QGroupBox {
    Q_OBJECT

public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};
