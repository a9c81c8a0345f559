#pragma once
// The small pill at the bottom centre of the screen while a dictation records,
// transcribes and fixes grammar: the brand, a status text and a live sound wave.
// It floats over the application the text goes to and never takes its focus.
// One at a time; every function here runs on the UI thread only.

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <array>
#include <chrono>
#include <string>

class QLabel;

namespace velno {

inline constexpr int DICTATE_INDICATOR_WIDTH = 292;
inline constexpr int DICTATE_INDICATOR_HEIGHT = 150;
inline constexpr int DICTATE_INDICATOR_BOTTOM_MARGIN = 80;
inline constexpr int WAVE_BAR_COUNT = 36;
inline constexpr int WAVE_BAR_WIDTH = 3;
inline constexpr int WAVE_BAR_GAP = 2;
inline constexpr int WAVE_HEIGHT = 28;
inline constexpr double WAVE_MIN_BAR = 2.0;
inline constexpr int WAVE_WIDTH = WAVE_BAR_COUNT * (WAVE_BAR_WIDTH + WAVE_BAR_GAP) - WAVE_BAR_GAP;
inline constexpr double LEVEL_MAX_RMS = 6000.0;

using WaveHeights = std::array<double, WAVE_BAR_COUNT>;  // oldest first

// The bar height for a block's RMS level: 2 px of silence up to 28 px at LEVEL_MAX_RMS.
double wave_bar_height(double rms);
// Where the indicator goes on a screen with this geometry.
QPoint dictate_indicator_top_left(const QRect& screen);

class DictateIndicator : public QWidget {
    Q_OBJECT
public:
    explicit DictateIndicator(const QString& status);

    QString status() const;
    void set_status(const QString& status);  // and the wave back to idle
    // A message rather than a recording: no wave beneath it.
    void hide_wave();
    void push_level(double rms);
    const WaveHeights& heights() const;
    // Where the wave is drawn, in the indicator's coordinates; empty under a message.
    QRect wave_geometry() const;

private:
    QLabel* status_label_;
    class Wave;
    Wave* wave_;
};

void show_dictate_indicator(const std::string& status);
// Shows the indicator with a message and no wave, and takes it away after
// `shown_for` unless another indicator has replaced it by then.
void show_dictate_notice(const std::string& status, std::chrono::milliseconds shown_for);
void update_dictate_indicator(const std::string& status);
void update_dictate_level(double rms);
void hide_dictate_indicator();
// The indicator shown now, or null.
DictateIndicator* current_dictate_indicator();

}  // namespace velno
