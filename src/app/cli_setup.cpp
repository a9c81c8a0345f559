#include "app/cli_setup.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "ai/local_model_server.h"
#include "ai/local_model_tiers.h"
#include "ai/provider_catalogue.h"
#include "store/credential_store.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.cli_setup");

// The value after the first occurrence of `flag`: absent when the flag is missing
// or last, or when the value is empty.
std::optional<std::string> flag_value(const std::vector<std::string>& args, const std::string& flag) {
    const auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
    if (std::next(it)->empty()) return std::nullopt;
    return *std::next(it);
}

bool is_supported_language(const std::string& code) {
    return std::any_of(SUPPORTED_LANGUAGES.begin(), SUPPORTED_LANGUAGES.end(),
                       [&](const auto& language) { return language.first == code; });
}

// Installers keep the output of the command in their own log, where the short
// "LEVEL:component:message" form reads better than the application's timed lines.
// The logger hands over finished "HH:MM:SS [LEVEL] component: message" lines.
std::string installer_line(const std::string& line) {
    const auto open = line.find(" [");
    const auto close = open == std::string::npos ? std::string::npos : line.find("] ", open);
    if (close == std::string::npos) return line;
    const std::string level = line.substr(open + 2, close - open - 2);
    const std::string rest = line.substr(close + 2);
    const auto colon = rest.find(": ");
    if (colon == std::string::npos) return level + ":" + rest;
    return level + ":" + rest.substr(0, colon) + ":" + rest.substr(colon + 2);
}

void configure_installer_logging() {
    setup_logging("INFO");
    set_log_sink([](const std::string& line) {
        const std::string out = installer_line(line) + "\n";
        std::fwrite(out.data(), 1, out.size(), stderr);
        std::fflush(stderr);
    });
}

void prefetch_local_model(const std::string& tier, LocalModelServer& server) {
    try {
        server.ensure_running(tier, [](const std::string& status) { logger.info("{}", status); });
        server.stop();
        logger.info("Local model setup complete.");
    } catch (...) {
        logger.exception("Local model setup failed; it will be downloaded on first use instead.");
        // Nothing of a failed start may stay behind, listening on the port.
        server.stop();
    }
}

// Stores `key` as the API key of the provider being set up. The installer keeps what
// the command prints in its log: a key that was not stored is said there in one line,
// and the installation goes on, as it does when a local model cannot be fetched.
void store_api_key(const std::string& provider, const std::string& key, CredentialStore& credentials) {
    const CloudProvider* cloud = find_cloud_provider(provider);
    if (!cloud) {
        logger.error("The provider {} takes no API key; the key was not stored", provider);
        return;
    }
    const std::string setting = cloud->api_key_setting;
    const auto results = credentials.write({{setting, key}});
    const auto it = results.find(setting);
    const auto status = it == results.end() ? CredentialStore::Status::Failed : it->second;
    if (status == CredentialStore::Status::Unavailable)
        logger.error("The API key was not stored: no system credential store is available");
    else if (status != CredentialStore::Status::Ok)
        logger.error("The API key was not stored: the credential store failed or did not answer in time");
}

}  // namespace

SetupArguments parse_setup_arguments(const std::vector<std::string>& args) {
    SetupArguments parsed;
    parsed.provider = flag_value(args, "--setup-provider").value_or("claude");
    parsed.api_key = flag_value(args, "--api-key");
    parsed.languages = flag_value(args, "--setup-languages");
    return parsed;
}

std::vector<std::string> setup_enabled_languages(const std::string& codes) {
    std::vector<std::string> enabled;
    std::size_t start = 0;
    for (;;) {
        const auto comma = codes.find(',', start);
        const std::string code = codes.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // A repeated code would list the same language twice in the picker.
        if (is_supported_language(code) && std::find(enabled.begin(), enabled.end(), code) == enabled.end())
            enabled.push_back(code);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (std::find(enabled.begin(), enabled.end(), "en") == enabled.end()) enabled.insert(enabled.begin(), "en");
    return enabled;
}

int run_setup(const std::vector<std::string>& args, const SetupContext& context) {
    try {
        if (context.configure_logging) configure_installer_logging();
        const SetupArguments parsed = parse_setup_arguments(args);

        const std::shared_ptr<CredentialStore> credentials =
            context.credentials ? context.credentials : std::make_shared<KeychainCredentialStore>();
        SettingsManager settings(credentials);
        settings.set("provider", parsed.provider);
        // Written straight to the store: the settings store's own words for a store that
        // is missing speak of a running program's session, which this command is not.
        if (parsed.api_key) store_api_key(parsed.provider, *parsed.api_key, *credentials);
        if (parsed.languages) {
            const std::vector<std::string> enabled = setup_enabled_languages(*parsed.languages);
            settings.set("enabled_languages", enabled);
            const std::string os_language = detect_os_language();
            const bool enabled_os_language = std::find(enabled.begin(), enabled.end(), os_language) != enabled.end();
            settings.set("app_language", enabled_os_language ? os_language : "en");
        }
        settings.save();

        if (is_local_model_tier(parsed.provider))
            prefetch_local_model(parsed.provider, context.server ? *context.server : get_local_model_server());
    } catch (...) {
        // The installer goes on whatever happens here.
        logger.exception("Setup failed");
    }
    return 0;
}

int run_setup(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return run_setup(args);
}

}  // namespace velno
