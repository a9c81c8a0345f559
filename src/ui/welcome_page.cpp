#include "ui/welcome_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "store/i18n.h"
#include "ui/theme.h"
#include "ui/ui_root.h"

namespace velno {

void show_welcome_page(RootWindow* window) {
    window->setWindowTitle(QStringLiteral("Velno"));
    window->resize(960, 640);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(32, 32, 32, 32);
    auto* title = new QLabel(QStringLiteral("Velno"), window);
    set_named_style(title, "Title");
    layout->addWidget(title);
    auto* body = new QLabel(QString::fromStdString(t("Select text anywhere and press a hotkey.")), window);
    set_named_style(body, "Muted");
    layout->addWidget(body);
    layout->addStretch(1);
}

}  // namespace velno
