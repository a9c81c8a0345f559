// SharedLibrary and LazyLibrary against real libraries of the system (the C maths
// library) and names that do not exist.

#include "support/shared_library.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using Unary = double (*)(double);

constexpr const char* LIBM = "libm.so.6";

std::string load_error(const std::string& label, const std::vector<std::string>& names) {
    try {
        SharedLibrary::open(label, names);
    } catch (const LibraryError& e) {
        return e.what();
    }
    ADD_FAILURE() << "the library loaded";
    return {};
}

TEST(SharedLibrary, OpensTheFirstNameThatLoadsAndCallsItsFunctions) {
    const SharedLibrary libm = SharedLibrary::open("libm", {"libvelno-no-such-library.so.0", LIBM});
    EXPECT_EQ(libm.label(), "libm");
    EXPECT_EQ(libm.file_name(), LIBM);
    EXPECT_DOUBLE_EQ(libm.function<Unary>("cos")(0.0), 1.0);
    Unary root = nullptr;
    libm.resolve(root, "sqrt");
    ASSERT_NE(root, nullptr);
    EXPECT_DOUBLE_EQ(root(16.0), 4.0);
}

TEST(SharedLibrary, FailuresNameTheLibraryAndWhatWasMissing) {
    const std::string none =
        load_error("libexample", {"libvelno-missing-a.so.0", "/no/such/folder/libvelno-missing-b.so.1"});
    EXPECT_EQ(none.rfind("libexample could not be loaded: ", 0), 0u) << none;
    EXPECT_NE(none.find("libvelno-missing-a.so.0"), std::string::npos) << none;
    EXPECT_NE(none.find("/no/such/folder/libvelno-missing-b.so.1"), std::string::npos) << none;

    const std::string empty = load_error("libexample", {});
    EXPECT_EQ(empty.rfind("libexample could not be loaded: ", 0), 0u) << empty;

    const SharedLibrary libm = SharedLibrary::open("libm", {LIBM});
    try {
        libm.function<Unary>("velno_no_such_function");
        ADD_FAILURE() << "a missing function was found";
    } catch (const LibraryError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("libm (libm.so.6) has no function velno_no_such_function"), std::string::npos)
            << message;
    }
}

// Each optional library under the names this system's packages give it: the first
// name loads here and is the library the feature expects (it has one of its
// functions).
TEST(OptionalLibraries, LoadUnderThisSystemsFileNames) {
    const struct {
        OptionalLibrary library;
        std::vector<std::string> names;
        const char* function;
    } cases[] = {
        {OptionalLibrary::Curl, {"libcurl.so.4"}, "curl_easy_init"},
        {OptionalLibrary::Archive, {"libarchive.so.13"}, "archive_read_new"},
        {OptionalLibrary::PortAudio, {"libportaudio.so.2"}, "Pa_OpenStream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(library_file_names(c.library), c.names);
        const SharedLibrary library = SharedLibrary::open("optional", library_file_names(c.library));
        EXPECT_EQ(library.file_name(), c.names.front());
        EXPECT_NE(library.function<void (*)()>(c.function), nullptr);
    }
}

struct MathApi {
    Unary cos = nullptr;
};

std::atomic<int> resolved{0};

std::unique_ptr<MathApi> resolve_math(const SharedLibrary& library) {
    ++resolved;
    auto api = std::make_unique<MathApi>();
    library.resolve(api->cos, "cos");
    return api;
}

TEST(LazyLibrary, ThreadsStartingTogetherShareOneLoad) {
    resolved = 0;
    LazyLibrary<MathApi> math("libm", {LIBM}, &resolve_math);
    std::vector<const MathApi*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &math.get(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(resolved, 1);
    for (const MathApi* api : seen) EXPECT_EQ(api, seen[0]);
    EXPECT_DOUBLE_EQ(seen[0]->cos(0.0), 1.0);
}

TEST(LazyLibrary, AFailedLoadIsTriedAgainAndALoadedTableIsKept) {
    resolved = 0;
    velno::testing::TempHome home;
    LazyLibrary<MathApi> math("libm", {LIBM}, &resolve_math);
    // A library that turns up while the program runs: a link made after the first try.
    const fs::path late = home.path() / "libvelno-late.so";
    math.use_file_names({late.string()});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        try {
            math.get();
            ADD_FAILURE() << "a missing library loaded";
        } catch (const LibraryError& e) {
            EXPECT_NE(std::string(e.what()).find(late.string()), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(resolved, 0);

    Dl_info where{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(SharedLibrary::open("libm", {LIBM}).function<Unary>("cos")), &where), 0);
    fs::create_symlink(where.dli_fname, late);
    const MathApi& from_late = math.get();
    EXPECT_EQ(resolved, 1);
    EXPECT_DOUBLE_EQ(from_late.cos(0.0), 1.0);

    // The usual names are a load of their own; coming back to the first reuses its table.
    math.use_file_names({});
    const MathApi& usual = math.get();
    EXPECT_EQ(resolved, 2);
    EXPECT_NE(&usual, &from_late);
    math.use_file_names({late.string()});
    EXPECT_EQ(&math.get(), &from_late);
    math.use_file_names({});
    EXPECT_EQ(&math.get(), &usual);
    EXPECT_EQ(resolved, 2);
}

}  // namespace
}  // namespace velno
