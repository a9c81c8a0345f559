#pragma once
// The landing page: a reference card of the six shortcuts with the hotkeys the
// settings hold right now.

#include <array>
#include <string>
#include <vector>

#include <QFrame>

#include "ai/provider_catalogue.h"

class QLabel;

namespace velno {

class SettingsManager;

struct Shortcut {
    const char* icon;  // file name stem in the nav_icons asset folder
    const char* title;
    SettingsGetter getter;
    const char* description;
};

// In display order.
extern const std::array<Shortcut, 6> _SHORTCUTS;

class HomePage : public QFrame {
    Q_OBJECT
public:
    HomePage(QWidget* parent, const SettingsManager& settings);

    // Re-reads the six hotkeys; the labels are stale until then.
    void refresh();

    // The row of _SHORTCUTS[index] and its hotkey label, for tests.
    QWidget* row(std::size_t index) const { return rows_.at(index); }
    QLabel* hotkey_label(std::size_t index) const { return hotkey_labels_.at(index); }

private:
    QWidget* build_card();

    const SettingsManager& settings_;
    std::vector<QWidget*> rows_;
    std::vector<QLabel*> hotkey_labels_;
};

}  // namespace velno
