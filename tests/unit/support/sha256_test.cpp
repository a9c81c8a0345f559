// sha256_file against published test vectors and the digest another tool (Python's
// hashlib) gave for a file larger than one read piece.

#include "support/sha256.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace velno {
namespace {

using testing::TempHome;

TEST(Sha256File, KnownVectorsAndFilesLargerThanOneReadPiece) {
    TempHome home;
    struct Case {
        std::string name;
        std::string content;
        std::string digest;
    };
    std::string large(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4099);
    const std::vector<Case> cases = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"large", large, "094179d2f03d8cd43d7be5981d0fdc191858cf616d593544c92d455c568e2034"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = home.path() / c.name;
        testing::write_file(path, c.content);
        EXPECT_EQ(sha256_file(path), c.digest);
    }
}

TEST(Sha256File, AFileThatCannotBeReadIsAnError) {
    TempHome home;
    EXPECT_THROW(sha256_file(home.path() / "missing.tar.gz"), Sha256Error);
    EXPECT_THROW(sha256_file(home.path()), Sha256Error);
}

}  // namespace
}  // namespace velno
