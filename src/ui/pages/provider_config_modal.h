#pragma once
// The small window in which a cloud provider gets its API key and model, or Ollama
// its server address and model. Saving makes that provider the active one. It holds
// the input of the whole application while it is open; Escape or the close button
// leave it without saving.

#include <functional>
#include <string>

#include <QDialog>
#include <QPointer>

class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;

namespace velno {

struct CloudProvider;
class RoundedButton;
class RoundedDropdown;
class SettingsManager;

class ProviderConfigModal : public QDialog {
    Q_OBJECT
public:
    // `kind` is "cloud" or "ollama". Shows itself centred over `parent`.
    ProviderConfigModal(QWidget* parent, SettingsManager& settings, const std::string& kind,
                        const std::string& provider_id, std::function<void()> on_saved);

    // What the Save button does.
    void save();

    QLineEdit* key_entry() const { return key_; }
    RoundedDropdown* model_choice() const { return model_; }
    QLabel* error_line() const { return error_; }
    QLineEdit* base_url_entry() const { return base_url_; }
    QComboBox* ollama_model_box() const { return ollama_model_; }
    RoundedButton* save_button() const { return save_; }
    RoundedButton* close_button() const { return close_; }
    // The error or warning box the last refused save opened, while it is open.
    QMessageBox* message_box() const;

    static constexpr int MIN_WIDTH = 420;

private:
    void build_cloud_fields(const CloudProvider& provider);
    void build_ollama_fields();
    void save_cloud();
    void save_ollama();
    void finish_save();
    void show_message(bool error, const std::string& text);

    SettingsManager& settings_;
    std::string provider_id_;
    const CloudProvider* cloud_ = nullptr;
    std::function<void()> on_saved_;
    QLineEdit* key_ = nullptr;
    RoundedDropdown* model_ = nullptr;
    QLabel* error_ = nullptr;
    QLineEdit* base_url_ = nullptr;
    QComboBox* ollama_model_ = nullptr;
    RoundedButton* save_ = nullptr;
    RoundedButton* close_ = nullptr;
    QPointer<QMessageBox> message_;
};

}  // namespace velno
