#include "ui/widgets/accessible_control.h"

#include <mutex>

#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace velno {
namespace {

// The description lives as a hidden child of the widget it describes, so it goes
// away with the widget and the factory finds it without a registry of its own.
class AccessibleDescription : public QObject {
public:
    AccessibleDescription(QWidget* widget, AccessibleSpec spec) : QObject(widget), spec(std::move(spec)) {
        setObjectName(QStringLiteral("velno_accessible_description"));
    }
    AccessibleSpec spec;
};

AccessibleDescription* description_of(QObject* object) {
    return object->findChild<AccessibleDescription*>(QStringLiteral("velno_accessible_description"),
                                                     Qt::FindDirectChildrenOnly);
}

class DescribedWidget : public QAccessibleWidget {
public:
    DescribedWidget(QWidget* widget, AccessibleDescription* description)
        : QAccessibleWidget(widget, description->spec.role), description_(description) {}

    QString text(QAccessible::Text t) const override {
        const AccessibleSpec* spec = this->spec();
        if (t == QAccessible::Name) {
            const QString own = widget()->accessibleName();
            if (!own.isEmpty() || !spec) return own;
            return spec->name ? spec->name() : label_texts(widget());
        }
        if (t == QAccessible::Value && spec && spec->value) return spec->value();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (const AccessibleSpec* spec = this->spec(); spec && spec->adjust_state) spec->adjust_state(state);
        return state;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (const AccessibleSpec* spec = this->spec(); spec && spec->press) names.prepend(default_action());
        return names;
    }

    void doAction(const QString& action) override {
        const AccessibleSpec* spec = this->spec();
        if (spec && spec->press && action == default_action()) {
            const auto press = spec->press;
            press();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    const AccessibleSpec* spec() const { return description_ ? &description_->spec : nullptr; }
    QString default_action() const {
        switch (role()) {
            case QAccessible::CheckBox: return QAccessibleActionInterface::toggleAction();
            case QAccessible::ComboBox: return QAccessibleActionInterface::showMenuAction();
            default: return QAccessibleActionInterface::pressAction();
        }
    }

    QPointer<AccessibleDescription> description_;
};

QAccessibleInterface* described_widget_factory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    AccessibleDescription* description = description_of(object);
    if (!description) return nullptr;
    return new DescribedWidget(static_cast<QWidget*>(object), description);
}

}  // namespace

void describe_for_accessibility(QWidget* widget, AccessibleSpec spec) {
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(described_widget_factory); });
    // Owned by the widget as its child.
    new AccessibleDescription(widget, std::move(spec));
}

QString label_texts(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        if (label->isHidden() || label->text().isEmpty()) continue;
        texts << label->text();
    }
    return texts.join(QStringLiteral(", "));
}

}  // namespace velno
