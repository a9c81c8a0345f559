// History page benchmark, with a full history (the store's cap of 200 entries, a
// fifth of them fact checks, a few long texts) in a temporary home, on the real main
// window:
//   - refresh to painted: from refresh() (loading text, fill 10 ms later) until the
//     window's paint with the filled list is done;
//   - keystroke to painted: one character typed into (or erased from) the search
//     field until the window is painted with the filtered list;
//   - a page built from nothing and hidden, as the window builds it at start, and its
//     first showing, when no text is laid out yet.
// Runs in the test session (bench/run.sh).

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "store/history.h"
#include "bench_window.h"
#include "support/temp_home.h"
#include "ui/pages/history_page.h"
#include "ui/theme.h"

using namespace std::chrono;

namespace {

double worst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

double ms_since(steady_clock::time_point start) {
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

// Reproducible text: sentences from a small vocabulary, `words` long.
class TextMaker {
public:
    std::string sentence(int words) {
        static const char* const vocabulary[] = {
            "the",     "quick",   "report",  "meeting", "water",   "boils",   "team",    "deadline", "draft",
            "please",  "review",  "budget",  "client",  "shipped", "tomorrow", "because", "however", "update",
            "message", "their",   "there",   "weather", "server",  "release", "notes",   "summary", "agreed",
            "could",   "would",   "should",  "version", "feature", "customer", "really",  "quickly", "results"};
        std::string text;
        for (int i = 0; i < words; ++i) {
            if (!text.empty()) text += (next() % 9 == 0) ? ", " : " ";
            text += vocabulary[next() % std::size(vocabulary)];
        }
        text[0] = static_cast<char>(std::toupper(text[0]));
        return text + ".";
    }
    std::string paragraph(int sentences) {
        std::string text;
        for (int i = 0; i < sentences; ++i) text += (text.empty() ? "" : " ") + sentence(6 + next() % 14);
        return text;
    }
    unsigned next() {
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 16) & 0x7fff;
    }

private:
    unsigned state_ = 20250314;
};

void fill_history(velno::HistoryManager& history) {
    TextMaker maker;
    const char* const actions[] = {"proofread", "concise", "rephrase", "summarize", "fact_check"};
    for (int i = 0; i < velno::MAX_HISTORY_ENTRIES; ++i) {
        const std::string action = actions[i % 5];
        // Mostly a sentence or three; every 25th a long text of a page or so.
        const int sentences = i % 25 == 0 ? 20 : 1 + static_cast<int>(maker.next() % 3);
        const std::string original = maker.paragraph(sentences);
        std::string result = action == "fact_check"
                                 ? "ANSWER: Likely True\nEXPLANATION: " + maker.paragraph(2) +
                                       (i % 2 ? "\nSOURCE: https://example.org/page" : "\nSOURCE: None")
                                 : maker.paragraph(std::max(1, sentences - (action == "concise")));
        history.add(original, result, i % 3 ? "Claude" : "Local - Lightweight", action);
    }
}

// Runs the event loop until the page's pending fill has run.
void wait_for_fill(velno::HistoryPage& page) {
    while (page.fill_pending()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// What the next frame does: the pending layout, then the paint of the window.
void paint_now(QWidget* window) {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window->repaint();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 30;
    velno::testing::TempHome home;
    velno::HistoryManager& history = velno::get_history_manager();
    fill_history(history);

    velno::bench::ShownMainWindow shown;
    velno::UiRoot& root = shown.root;
    velno::MainWindow& window = shown.window;
    window.navigate_to("history");
    velno::HistoryPage& page = *window.history_page();
    wait_for_fill(page);
    paint_now(root.window());
    // The cards below the first view are measured right after the first paint.
    while (page.list()->measuring()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    std::printf("history page with %d entries (%d cards shown)\n", static_cast<int>(history.get_all().size()),
                page.list()->card_count());

    std::vector<double> refresh;
    for (int round = 0; round < rounds; ++round) {
        const auto start = steady_clock::now();
        page.refresh();
        wait_for_fill(page);
        paint_now(root.window());
        refresh.push_back(ms_since(start));
        QApplication::processEvents();
    }

    // Typing a word and erasing it again, letter by letter, for several words.
    std::vector<double> keystrokes;
    QLineEdit* search = page.search_entry();
    const char* const words[] = {"water", "quick re", "deadline", "xyz", "the"};
    for (int round = 0; round < std::max(1, rounds / 5); ++round)
        for (const char* word : words) {
            for (const char* c = word; *c; ++c) {
                const auto start = steady_clock::now();
                search->insert(QString(QLatin1Char(*c)));
                paint_now(root.window());
                keystrokes.push_back(ms_since(start));
                QApplication::processEvents();
            }
            while (!search->text().isEmpty()) {
                const auto start = steady_clock::now();
                search->backspace();
                paint_now(root.window());
                keystrokes.push_back(ms_since(start));
                QApplication::processEvents();
            }
        }

    // A page built from nothing, as the window builds it at start (hidden), then shown
    // for the first time: every text is laid out then.
    std::vector<double> build_hidden, first_showing;
    for (int round = 0; round < std::max(3, rounds / 3); ++round) {
        QWidget host;
        velno::apply_theme(&host);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        host.resize(760, 860);
        host.show();
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        auto start = steady_clock::now();
        // A child made after its parent is shown stays hidden until shown itself.
        auto* fresh = new velno::HistoryPage(&host, history, shown.settings);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        build_hidden.push_back(ms_since(start));
        QApplication::processEvents();

        start = steady_clock::now();
        layout->addWidget(fresh);
        fresh->show();
        fresh->refresh();
        wait_for_fill(*fresh);
        paint_now(&host);
        first_showing.push_back(ms_since(start));
        while (fresh->list()->measuring()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    std::printf("  refresh to painted (target under 50 ms): median of %zu %6.2f ms, worst %6.2f ms\n",
                refresh.size(), velno::bench::median(refresh), worst(refresh));
    std::printf("  keystroke to painted (target under 16 ms): median of %zu %6.2f ms, worst %6.2f ms\n",
                keystrokes.size(), velno::bench::median(keystrokes), worst(keystrokes));
    std::printf("  building the page hidden, as the window does at start: median of %zu %6.2f ms, worst %6.2f ms\n",
                build_hidden.size(), velno::bench::median(build_hidden), worst(build_hidden));
    std::printf("  its first showing, refresh to painted: median of %zu %6.2f ms, worst %6.2f ms\n",
                first_showing.size(), velno::bench::median(first_showing), worst(first_showing));
    return 0;
}
