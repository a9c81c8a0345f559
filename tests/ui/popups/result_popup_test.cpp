#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/fact_check.h"
#include "store/i18n.h"
#include "support/temp_home.h"
#include "support/x11_windows.h"
#include "ui/browser.h"
#include "ui/popups/fact_check_popup.h"
#include "ui/widgets/link_label.h"
#include "ui/widgets/rounded_button.h"
#include "ui/popups/summary_popup.h"
#include "ui/theme.h"
#include "ui/widgets/tooltip.h"

namespace velno {
namespace {

QColor pixel(QWidget* widget, int x, int y) { return widget->grab().toImage().pixelColor(x, y); }

bool destroyed(const QPointer<QWidget>& widget) {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return widget.isNull();
}

// Whether the window manager keeps `window` above others (_NET_WM_STATE_ABOVE).
bool wm_keeps_above(WId window) {
    testing::X11Display display;
    Display* d = display.get();
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, static_cast<Window>(window), state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == above;
        XFree(data);
    }
    return found;
}

class Popups : public ::testing::Test {
protected:
    void SetUp() override {
        set_language("en");
        set_browser_opener([this](const std::string& url) {
            opened_.push_back(QString::fromStdString(url));
            return true;
        });
    }
    void TearDown() override {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<ResultPopup*>(top)) top->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_browser_opener({});
        set_language("en");
        set_locales_dir_override(std::nullopt);
        reset_translation_cache();
    }
    template <typename Popup> void wait_shown(Popup* popup) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        QApplication::processEvents();
    }
    static QRect screen() { return QGuiApplication::primaryScreen()->geometry(); }

    testing::TempHome home_;
    std::vector<QString> opened_;
};

TEST_F(Popups, SummaryPopupIsBuiltSizedAndCentredOnThePrimaryScreen) {
    QPointer<SummaryPopup> popup = show_summary_popup(nullptr, "The text in short.");
    wait_shown(popup.data());
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("Summary"));
    EXPECT_EQ(popup->title_label()->text(), QStringLiteral("Summary"));
    EXPECT_EQ(popup->title_label()->property("velnoStyle").toString(), QStringLiteral("Title"));
    EXPECT_EQ(popup->minimumSize(), QSize(410, 230));
    EXPECT_EQ(popup->size(), QSize(480, 300));
    EXPECT_EQ(popup->pos(), QPoint((screen().width() - 480) / 2, (screen().height() - 300) / 2));
    EXPECT_EQ(pixel(popup, 2, 2), palette_color("bg")) << "themed window";

    QPlainTextEdit* box = popup->text_box();
    EXPECT_EQ(box->toPlainText(), QStringLiteral("The text in short."));
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(pixel(box, 3, 3), palette_color("card_bg")) << "padding of the text box";
    EXPECT_EQ(popup->title_label()->geometry().top(), 16);
    EXPECT_EQ(box->geometry().top(), popup->title_label()->geometry().bottom() + 1 + 8);

    RoundedButton* copy = popup->copy_button();
    RoundedButton* close = popup->close_button();
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    EXPECT_EQ(copy->width(), 90);
    EXPECT_EQ(close->width(), 90);
    EXPECT_EQ(copy->x(), 16) << "Copy at the left";
    EXPECT_EQ(close->geometry().right(), popup->width() - 16 - 1) << "Close at the right";
    EXPECT_EQ(copy->geometry().bottom(), popup->height() - 16 - 1);
    EXPECT_EQ(copy->geometry().top(), box->geometry().bottom() + 1 + 12);
    EXPECT_EQ(pixel(copy, 0, 0), palette_color("bg"));
    EXPECT_EQ(pixel(copy, 4, 15), palette_color("card_bg"));
    EXPECT_EQ(pixel(copy, 45, 1), palette_color("border"));

    QPointer<SummaryPopup> titled = show_summary_popup(nullptr, "Other", "Résumé personnel");
    wait_shown(titled.data());
    EXPECT_EQ(titled->windowTitle(), QStringLiteral("Résumé personnel"));
    EXPECT_EQ(titled->title_label()->text(), QStringLiteral("Résumé personnel"));
}

TEST_F(Popups, FactCheckPopupHasItsOwnSizes) {
    QPointer<FactCheckPopup> popup = show_fact_check_popup(nullptr, "True", "Water boils at 100 °C at sea level.", std::nullopt, "x");
    wait_shown(popup.data());
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("Fact Check"));
    EXPECT_EQ(popup->title_label()->text(), QStringLiteral("Fact Check"));
    EXPECT_EQ(popup->minimumSize(), QSize(410, 260));
    EXPECT_EQ(popup->size(), QSize(480, 340));
    EXPECT_EQ(popup->pos(), QPoint((screen().width() - 480) / 2, (screen().height() - 340) / 2));
    EXPECT_EQ(popup->text_box()->toPlainText(), QStringLiteral("Water boils at 100 °C at sea level."));
    EXPECT_EQ(popup->copy_text(), QStringLiteral("Water boils at 100 °C at sea level."));
}

// An answer that stopped at the provider's length limit is shown with a filled mark
// above it, in the interface language; a whole answer has none.
TEST_F(Popups, ACutOffAnswerIsMarkedAboveItsTextAndAWholeOneIsNot) {
    set_language("fr");
    struct Case {
        const char* name;
        std::function<ResultPopup*(bool cut_off)> show;
    } const cases[] = {
        {"Summary", [](bool cut_off) { return show_summary_popup(nullptr, "The first half of", "Résumé", cut_off); }},
        {"Fact Check",
         [](bool cut_off) {
             return show_fact_check_popup(nullptr, "Likely False", "The first half of", std::nullopt, "x", cut_off);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<ResultPopup> whole = c.show(false);
        wait_shown(whole.data());
        EXPECT_EQ(whole->cut_off_mark(), nullptr);

        QPointer<ResultPopup> cut = c.show(true);
        wait_shown(cut.data());
        QLabel* mark = cut->cut_off_mark();
        ASSERT_NE(mark, nullptr);
        EXPECT_TRUE(mark->isVisible());
        EXPECT_EQ(mark->text().toStdString(),
                  t("Cut off: the answer reached the provider's length limit, so it ends early."));
        EXPECT_NE(mark->text().toStdString(), "Cut off: the answer reached the provider's length limit, so it ends early.");
        EXPECT_EQ(pixel(mark, 2, 2), palette_color("warn")) << "a filled mark";
        EXPECT_GT(mark->geometry().top(), cut->title_label()->geometry().bottom());
        EXPECT_LT(mark->geometry().bottom(), cut->text_box()->geometry().top()) << "above the text it marks";
        EXPECT_GE(mark->height(), mark->heightForWidth(mark->width())) << "the whole mark is readable";
        EXPECT_EQ(cut->text_box()->toPlainText(), QStringLiteral("The first half of"));
        EXPECT_EQ(cut->copy_text(), QStringLiteral("The first half of")) << "Copy takes the answer, not the mark";
        whole->close();
        cut->close();
    }
}

TEST(PopupPlacement, HalvesAreRoundedDown) {
    struct Case {
        QRect screen;
        QSize size;
        QPoint expected;
    };
    const Case cases[] = {
        {{0, 0, 1280, 1024}, {480, 300}, {400, 362}},
        {{0, 0, 1281, 1025}, {480, 300}, {400, 362}},
        {{0, 0, 1920, 1080}, {480, 340}, {720, 370}},
        {{0, 0, 301, 200}, {480, 300}, {-90, -50}},  // larger than the screen: -89.5 becomes -90
        {{100, 50, 800, 600}, {480, 300}, {260, 200}},
    };
    for (const auto& c : cases) EXPECT_EQ(centred_top_left(c.screen, c.size), c.expected) << c.screen.width();
}

TEST_F(Popups, APopupComesToTheFrontTakesTheFocusAndStaysOnTopOnlyBriefly) {
    QPointer<SummaryPopup> popup = show_summary_popup(nullptr, "Focus me");
    EXPECT_TRUE(popup->windowHandle()->flags() & Qt::WindowStaysOnTopHint) << "on top when shown";
    wait_shown(popup.data());
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget*>(popup.data()), 3000);
    EXPECT_EQ(QApplication::focusWidget(), popup->text_box());
    QTRY_VERIFY_WITH_TIMEOUT(!(popup->windowHandle()->flags() & Qt::WindowStaysOnTopHint), 3000);
    EXPECT_FALSE(popup->windowFlags() & Qt::WindowStaysOnTopHint);
    // The window manager is told too, without the window being mapped again.
    EXPECT_TRUE(testing::wait_until([&] { return !wm_keeps_above(popup->winId()); }, std::chrono::milliseconds(3000)));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), popup.data());
}

TEST_F(Popups, EscapeAndCloseDestroyThePopup) {
    QPointer<QWidget> by_escape = show_summary_popup(nullptr, "One");
    wait_shown(by_escape.data());
    QTest::keyClick(by_escape.data(), Qt::Key_Escape);
    EXPECT_TRUE(destroyed(by_escape));

    auto* fact = show_fact_check_popup(nullptr, "False", "No.", std::nullopt, "x");
    QPointer<QWidget> by_escape_in_text = fact;
    wait_shown(fact);
    QTest::keyClick(fact->text_box(), Qt::Key_Escape);
    EXPECT_TRUE(destroyed(by_escape_in_text)) << "Escape pressed while the text box has the focus";

    auto* summary = show_summary_popup(nullptr, "Two");
    QPointer<QWidget> by_close = summary;
    wait_shown(summary);
    QTest::keyClick(summary->text_box(), Qt::Key_A);
    EXPECT_FALSE(destroyed(by_close)) << "other keys leave it open";
    QTest::mousePress(summary->close_button(), Qt::LeftButton);
    EXPECT_TRUE(destroyed(by_close));
}

TEST_F(Popups, CopyPutsTheTextOnTheClipboardAndFlashesCopied) {
    struct Case {
        std::function<ResultPopup*()> open;
        QString expected;
    };
    const std::vector<Case> cases{
        {[] { return show_summary_popup(nullptr, "Line one\nLine two ✓"); }, QStringLiteral("Line one\nLine two ✓")},
        {[] { return show_fact_check_popup(nullptr, "Likely True", "Mostly so.", "https://example.org/a", "claim"); },
         QStringLiteral("Mostly so.")},
    };
    for (const auto& c : cases) {
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        ResultPopup* popup = c.open();
        wait_shown(popup);
        QTest::mousePress(popup->copy_button(), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.expected);
        EXPECT_EQ(popup->copy_button()->text(), QStringLiteral("Copied!"));
        QTRY_COMPARE_WITH_TIMEOUT(popup->copy_button()->text(), QStringLiteral("Copy"), 5000);
        EXPECT_EQ(popup->copy_button()->width(), 90);
        popup->close();
    }
}

TEST_F(Popups, CopyTwiceInARowStillReturnsToCopy) {
    SummaryPopup* popup = show_summary_popup(nullptr, "Text");
    wait_shown(popup);
    QTest::mousePress(popup->copy_button(), Qt::LeftButton);
    QTest::mouseRelease(popup->copy_button(), Qt::LeftButton);
    QTest::mousePress(popup->copy_button(), Qt::LeftButton);
    EXPECT_EQ(popup->copy_button()->text(), QStringLiteral("Copied!"));
    QTRY_COMPARE_WITH_TIMEOUT(popup->copy_button()->text(), QStringLiteral("Copy"), 5000);
    QTest::qWait(ResultPopup::COPIED_FLASH_MS + 200);
    EXPECT_EQ(popup->copy_button()->text(), QStringLiteral("Copy"));
}

TEST_F(Popups, TheCopiedFlashLeavesAClosedPopupAlone) {
    QPointer<QWidget> popup = show_summary_popup(nullptr, "Short-lived");
    auto* summary = static_cast<SummaryPopup*>(popup.data());
    wait_shown(summary);
    QTest::mousePress(summary->copy_button(), Qt::LeftButton);
    QTest::keyClick(summary, Qt::Key_Escape);
    ASSERT_TRUE(destroyed(popup));
    // The restore would have run by now; the process is still here and the clipboard kept.
    QTest::qWait(ResultPopup::COPIED_FLASH_MS + 300);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Short-lived"));
}

TEST_F(Popups, SeveralPopupsStayOpenTogether) {
    std::vector<QPointer<QWidget>> popups{
        show_summary_popup(nullptr, "First"),
        show_summary_popup(nullptr, "Second"),
        show_fact_check_popup(nullptr, "Not Sure", "Hard to say.", std::nullopt, "claim"),
    };
    for (auto& popup : popups) ASSERT_TRUE(QTest::qWaitForWindowExposed(popup.data()));
    for (auto& popup : popups) EXPECT_TRUE(popup->isVisible());
    EXPECT_FALSE(popups[0]->isModal());
    popups[1]->close();
    EXPECT_TRUE(destroyed(popups[1]));
    EXPECT_TRUE(popups[0]->isVisible());
    EXPECT_TRUE(popups[2]->isVisible());
}

TEST_F(Popups, TheBadgeShowsTheVerdictInItsColour) {
    struct Case {
        std::optional<std::string> verdict;
        const char* text;    // null: no badge
        const char* colour;  // palette name
    };
    const std::vector<Case> cases{
        {"True", "TRUE", "ok"},
        {"Likely True", "LIKELY TRUE", "ok_light"},
        {"Not Sure", "NOT SURE", "warn"},
        {"Likely False", "LIKELY FALSE", "danger_light"},
        {"False", "FALSE", "danger"},
        {"Not a Factual Claim", "NOT A FACTUAL CLAIM", "muted"},
        {"true", "TRUE", "muted"},  // the colour needs the exact verdict
        {"Mostly True", "MOSTLY TRUE", "muted"},
        {"", nullptr, nullptr},
        {std::nullopt, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::string name = c.verdict.value_or("(absent)");
        FactCheckPopup* popup = show_fact_check_popup(nullptr, c.verdict, "Because.", std::nullopt, "claim");
        wait_shown(popup);
        if (!c.text) {
            EXPECT_EQ(popup->badge(), nullptr) << name;
            popup->close();
            continue;
        }
        QLabel* badge = popup->badge();
        ASSERT_NE(badge, nullptr) << name;
        EXPECT_EQ(badge->text(), QString::fromUtf8(c.text)) << name;
        EXPECT_EQ(pixel(badge, 2, 1), palette_color(c.colour)) << name;
        EXPECT_EQ(badge->palette().color(QPalette::WindowText), palette_color("bg")) << name;
        EXPECT_TRUE(badge->font().bold()) << name;
        EXPECT_EQ(badge->font().pointSize(), 11) << name;
        EXPECT_EQ(answer_badge_color(*c.verdict), palette_color(c.colour)) << name;
        EXPECT_GT(badge->x(), popup->title_label()->geometry().right()) << "badge right of the title";
        EXPECT_EQ(badge->geometry().right(), popup->width() - 16 - 1) << name;
        popup->close();
    }
}

TEST_F(Popups, TheBadgeTextIsTranslatedBeforeItIsUpperCased) {
    testing::write_file(home_.path() / "locales" / "fr.json",
                        R"({"Likely False": "plutôt faux", "Fact Check": "Vérification",
                            "Not Sure: genuinely can't judge either direction.": "Incertain : on ne peut pas trancher."})");
    set_locales_dir_override(home_.path() / "locales");
    reset_translation_cache();
    set_language("fr");
    FactCheckPopup* popup = show_fact_check_popup(nullptr, "Likely False", "Non.", std::nullopt, "claim");
    wait_shown(popup);
    EXPECT_EQ(popup->badge()->text(), QStringLiteral("PLUTÔT FAUX"));
    EXPECT_EQ(pixel(popup->badge(), 2, 1), palette_color("danger_light")) << "colour from the English verdict";
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("Vérification"));
    EXPECT_EQ(_answer_scale_explanation(),
              "True / False: confidently verified either way.\n"
              "Likely True / Likely False: leans one way, but not fully certain or verifiable.\n"
              "Incertain : on ne peut pas trancher.\n"
              "Not a Factual Claim: an opinion or subjective statement, not something to fact-check at all.")
        << "each line translated by itself";
}

TEST_F(Popups, HoveringTheBadgeExplainsTheAnswerScale) {
    FactCheckPopup* popup = show_fact_check_popup(nullptr, "Not Sure", "Unclear.", std::nullopt, "claim");
    wait_shown(popup);
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), popup->badge()->mapToGlobal(QPointF(3, 3)));
    QApplication::sendEvent(popup->badge(), &enter);
    auto* tooltip = popup->badge()->findChild<Tooltip*>();
    ASSERT_NE(tooltip, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(tooltip->window() != nullptr, 3000);
    EXPECT_EQ(tooltip->window()->text().toStdString(), _answer_scale_explanation());
    EXPECT_EQ(_answer_scale_explanation(),
              "True / False: confidently verified either way.\n"
              "Likely True / Likely False: leans one way, but not fully certain or verifiable.\n"
              "Not Sure: genuinely can't judge either direction.\n"
              "Not a Factual Claim: an opinion or subjective statement, not something to fact-check at all.");
    EXPECT_LE(tooltip->window()->width(), FactCheckPopup::BADGE_TOOLTIP_WRAP + 2 * TooltipWindow::PADDING_X + 2);
}

TEST_F(Popups, LinksDependOnTheSourceAndTheVerdict) {
    struct Case {
        std::string reply;
        bool badge;
        bool source_link;
        bool search_link;
    };
    const std::vector<Case> cases{
        {"ANSWER: False\nEXPLANATION: It is not.\nSOURCE: https://example.org/a", true, true, false},
        {"ANSWER: Not Sure\nEXPLANATION: Nobody knows.\nSOURCE: none", true, false, true},
        {"ANSWER: Not Sure\nEXPLANATION: Nobody knows.\nSOURCE: https://example.org/b", true, true, true},
        {"ANSWER: Not a Factual Claim\nEXPLANATION: An opinion.\nSOURCE: N/A", true, false, true},
        {"ANSWER: Not a Factual Claim\nEXPLANATION: An opinion.\nSOURCE: https://example.org/c", true, true, true},
        {"ANSWER: True\nEXPLANATION: Yes.\nSOURCE: none", true, false, false},
        {"ANSWER: not sure\nEXPLANATION: Lower case.\nSOURCE: none", true, false, false},
        {"I think this is probably right, see https://example.org.", false, false, false},
    };
    for (const auto& c : cases) {
        const FactCheckResult parsed = parse_fact_check_response(c.reply);
        FactCheckPopup* popup = show_fact_check_popup(nullptr, parsed, "the claim");
        wait_shown(popup);
        EXPECT_EQ(popup->badge() != nullptr, c.badge) << c.reply;
        EXPECT_EQ(popup->source_link() != nullptr, c.source_link) << c.reply;
        EXPECT_EQ(popup->search_link() != nullptr, c.search_link) << c.reply;
        ASSERT_NE(popup->links_row(), nullptr) << "the row exists even when empty";
        EXPECT_EQ(popup->text_box()->toPlainText().toStdString(), parsed.explanation);
        if (!parsed.answer) {
            EXPECT_EQ(popup->text_box()->toPlainText().toStdString(), c.reply) << "the whole reply";
        }

        const QRect row = popup->links_row()->geometry();
        EXPECT_EQ(row.top(), popup->text_box()->geometry().bottom() + 1 + 12);
        EXPECT_EQ(popup->copy_button()->y(), row.bottom() + 1 + 12);
        if (c.source_link) {
            EXPECT_EQ(popup->source_link()->text(), QStringLiteral("Source ↗"));
            EXPECT_EQ(popup->source_link()->y(), 0);
            EXPECT_EQ(popup->source_link()->x(), 0) << "anchored left";
            EXPECT_EQ(popup->source_link()->cursor().shape(), Qt::PointingHandCursor);
            EXPECT_EQ(popup->source_link()->property("velnoStyle").toString(), QStringLiteral("Link"));
        }
        if (c.search_link) {
            EXPECT_EQ(popup->search_link()->text(), QStringLiteral("Search on Google ↗"));
            EXPECT_EQ(popup->search_link()->x(), 0);
            EXPECT_EQ(popup->search_link()->cursor().shape(), Qt::PointingHandCursor);
            const int expected_top = c.source_link ? popup->source_link()->geometry().bottom() + 1 + 4 : 0;
            EXPECT_EQ(popup->search_link()->y(), expected_top) << c.reply;
        }
        popup->close();
    }
    EXPECT_TRUE(opened_.empty()) << "nothing is opened by itself";
}

TEST_F(Popups, ClickingTheLinksOpensTheSourceAndTheSearch) {
    std::string claim;
    for (int i = 0; i < 100; ++i) claim += "\xF0\x9F\x98\x80";  // 100 characters outside the BMP
    claim += std::string(400, 'a');
    FactCheckPopup* popup = show_fact_check_popup(nullptr, "Not Sure", "Unclear.", "https://example.org/page?x=1", claim);
    wait_shown(popup);
    QTest::mouseClick(popup->source_link(), Qt::LeftButton);
    QTest::mouseClick(popup->search_link(), Qt::LeftButton);
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_EQ(opened_[0], QStringLiteral("https://example.org/page?x=1"));
    QString expected = QStringLiteral("https://www.google.com/search?q=");
    for (int i = 0; i < 100; ++i) expected += QStringLiteral("%F0%9F%98%80");
    expected += QString(100, QLatin1Char('a'));
    EXPECT_EQ(opened_[1], expected) << "the first 200 characters of the checked text";
}

TEST(GoogleSearchAddress, EncodesTheCheckedTextAsUtf8) {
    struct Case {
        std::string text;
        const char* query;
    };
    const std::vector<Case> cases{
        {"The moon is made of cheese", "The%20moon%20is%20made%20of%20cheese"},
        {"a-b.c_d~e/f", "a-b.c_d~e/f"},
        {"Le café coûte 2€?", "Le%20caf%C3%A9%20co%C3%BBte%202%E2%82%AC%3F"},
        {"x&y=z#w+v%", "x%26y%3Dz%23w%2Bv%25"},
        {"line\nbreak", "line%0Abreak"},
        {"", ""},
        {std::string(500, 'b'), nullptr},
    };
    for (const auto& c : cases) {
        const QString query = c.query ? QString::fromUtf8(c.query) : QString(200, QLatin1Char('b'));
        EXPECT_EQ(google_search_address(c.text), QStringLiteral("https://www.google.com/search?q=") + query) << c.text;
    }
}

TEST(SourceAddress, OnlyWebAddressesAreOpened) {
    struct Case {
        std::string source;
        std::optional<QString> address;
    };
    const std::vector<Case> cases{
        {"https://en.wikipedia.org/wiki/Moon", QStringLiteral("https://en.wikipedia.org/wiki/Moon")},
        {"  http://example.org/a b  ", QStringLiteral("http://example.org/a b")},
        {"HTTPS://Example.org", QStringLiteral("HTTPS://Example.org")},
        {"en.wikipedia.org/wiki/Moon", QStringLiteral("https://en.wikipedia.org/wiki/Moon")},
        {"nasa.gov", QStringLiteral("https://nasa.gov")},
        {"Wikipedia", std::nullopt},
        {"NASA, Encyclopaedia Britannica", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"C:\\Windows\\System32\\calc.exe", std::nullopt},
        {"/usr/bin/xterm", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"ms-msdt:/id PCWDiagnostic", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(browsable_source_address(c.source), c.address) << c.source;
}

TEST_F(Popups, ASourceThatIsNotAWebAddressIsNotOpened) {
    FactCheckPopup* popup = show_fact_check_popup(nullptr, "False", "No.", "file:///etc/passwd", "claim");
    wait_shown(popup);
    ASSERT_NE(popup->source_link(), nullptr) << "the link still shows";
    QTest::mouseClick(popup->source_link(), Qt::LeftButton);
    EXPECT_TRUE(opened_.empty());
}

}  // namespace
}  // namespace velno
