// Forty Proofread actions in a row against a provider that is sometimes slow, fails,
// hangs up or answers with nothing: every action leaves the answer or the original
// text, gives the user's clipboard back, records exactly the successes, and the
// program holds no more memory or descriptors at the end than after the first twenty.
// bench/proofread_soak_bench runs the same for 300 actions.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

// The fake server (cpp-httplib) comes before the fixture's X11 headers, whose macros
// clash with its names.
#include "support/fake_openai_server.h"
#include "support/proofread_soak.h"
#include "e2e/app/velno_desktop_fixture.h"

namespace velno {
namespace {

using testing::FakeOpenAiServer;

class ProofreadSoak : public testing::VelnoDesktopTest {
protected:
    FakeOpenAiServer fake_;
};

TEST_F(ProofreadSoak, FortyActionsWithAnUnreliableProviderLoseNothingAndLeakNothing) {
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake_.base_url())));
    auto field = open_field("start", {0, 5});
    testing::SoakOptions options;
    options.actions = 40;
    options.baseline_after = 20;
    options.seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(options.seed));

    const testing::SoakReport report =
        run_proofread_soak(fake_, *field, velno_->process().pid(), home_.config_dir() / "history.json", options);

    for (const auto& fault : report.faults) ADD_FAILURE() << fault;
    EXPECT_EQ(report.actions, options.actions) << output();
    EXPECT_GT(report.successes, 0);
    EXPECT_LT(report.successes, report.actions) << "every kind of failure is drawn now and then";
    std::printf("[ figures  ] %d actions, %d successes in %.0f s; RSS %ld -> %ld kB, fds %ld -> %ld\n",
                report.actions, report.successes, report.seconds, report.baseline.rss_kb, report.at_end.rss_kb,
                report.baseline.fds, report.at_end.fds);
    for (const auto& [kind, count] : report.by_kind) std::printf("[ figures  ]   %s: %d\n", kind.c_str(), count);
    EXPECT_TRUE(testing::within_percent(report.baseline.rss_kb, report.at_end.rss_kb, 10))
        << "resident memory after 20 actions " << report.baseline.rss_kb << " kB, at the end "
        << report.at_end.rss_kb << " kB";
    EXPECT_TRUE(testing::within_percent(report.baseline.fds, report.at_end.fds, 10))
        << "open descriptors after 20 actions " << report.baseline.fds << ", at the end " << report.at_end.fds;
    EXPECT_TRUE(running()) << output();
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

}  // namespace
}  // namespace velno
