#pragma once
// A text value shared between a widget and its owner; every write is announced, so
// a widget showing it redraws whoever writes.

#include <QObject>
#include <QString>

namespace velno {

class TextVariable : public QObject {
    Q_OBJECT
public:
    explicit TextVariable(QString value = {}, QObject* parent = nullptr) : QObject(parent), value_(std::move(value)) {}

    const QString& get() const { return value_; }
    // Announces the write even when the value does not change.
    void set(const QString& value) {
        value_ = value;
        emit written(value_);
    }

signals:
    void written(const QString& value);

private:
    QString value_;
};

}  // namespace velno
