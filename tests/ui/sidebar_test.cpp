// The sidebar in every interface language: its fixed width holds every text, however
// long the translation.

#include "ui/sidebar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/i18n.h"
#include "ui/widgets/link_label.h"
#include "ui/widgets/widget_host.h"

namespace velno {
namespace {

using SidebarTest = testing::WidgetHost;

TEST_F(SidebarTest, EveryLanguageFitsItsWidth) {
    show_host(SIDEBAR_WIDTH, 640);
    for (const auto& [code, name] : SUPPORTED_LANGUAGES) {
        set_language(code);
        auto* sidebar = new Sidebar(host_.get(), {}, {});
        layout_->addWidget(sidebar);
        // The longest status and a long provider name.
        sidebar->refresh_status(t("No API key configured"), false, t("Local - Standard (Recommended)"));
        sidebar->show();
        settle();
        EXPECT_EQ(testing::cut_labels(sidebar), std::vector<std::string>{}) << code;
        EXPECT_LE(sidebar->about_link()->geometry().right(), SIDEBAR_WIDTH - 16) << code << ": the footer's links";
        delete sidebar;
    }
    set_language("en");
}

}  // namespace
}  // namespace velno
