#pragma once
// An on/off value shared between a widget and its owner; every write is announced,
// so a widget showing it redraws whoever writes.

#include <QObject>

namespace velno {

class BoolVariable : public QObject {
    Q_OBJECT
public:
    explicit BoolVariable(bool value = false, QObject* parent = nullptr) : QObject(parent), value_(value) {}

    bool get() const { return value_; }
    // Announces the write even when the value does not change.
    void set(bool value) {
        value_ = value;
        emit written(value_);
    }

signals:
    void written(bool value);

private:
    bool value_;
};

}  // namespace velno
