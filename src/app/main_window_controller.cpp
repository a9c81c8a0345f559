#include "app/main_window_controller.h"

#include "app/velno_app.h"
#include "store/history.h"

namespace velno {

MainWindowController main_window_controller(VelnoApp& app) {
    return MainWindowController{
        .settings = &app.settings_manager(),
        .history = &get_history_manager(),
        .reload_provider = [&app] { app.reload_provider(); },
        .new_api_client = [&app] { return app.new_api_client(); },
        .reload_hotkey = [&app](std::string_view id) { app.reload_hotkey(id); },
        .system_prompt = [&app](std::string_view action_id) { return app._resolve_system_prompt(action_id); },
        .show_about = [&app] { app.show_about(); },
        .quit = [&app] { app.quit(); },
    };
}

}  // namespace velno
