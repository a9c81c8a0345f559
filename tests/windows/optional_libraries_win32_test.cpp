// Archive extraction and HTTP on Windows, where libarchive and libcurl are DLLs opened
// on first use. Without them an extraction or a request fails with a reason that names
// the archive or the address and the library; the extraction itself runs where
// libarchive is installed and is skipped, saying why, where it is not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/archive_extract.h"
#include "support/http_client.h"
#include "support/loopback_socket.h"
#include "support/shared_library.h"
#include "support/temp_home.h"
#include "support/unicode_text.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;

// The file names tried for a library, for messages.
std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Why extraction cannot run here, or "" when libarchive loads.
std::string archive_library_missing() {
    const auto names = library_file_names(OptionalLibrary::Archive);
    try {
        SharedLibrary::open("libarchive", names);
        return "";
    } catch (const LibraryError&) {
        return "libarchive is not installed here (none of " + listed(names) + " loads): extraction needs it";
    }
}

// A tar archive in the POSIX (pax) form, whose member names are UTF-8 by definition.
class PaxTar {
public:
    PaxTar& file(const std::string& name, const std::string& content) {
        const std::string record = pax_record("path", name);
        add_header("PaxHeader", record.size(), 'x');
        add_data(record);
        add_header("member", content.size(), '0');
        add_data(content);
        return *this;
    }

    void write(const fs::path& path) const {
        std::string bytes = blocks_;
        bytes.append(2 * BLOCK, '\0');  // the end of the archive
        testing::write_file(path, bytes);
    }

private:
    static constexpr std::size_t BLOCK = 512;

    // "<length> <key>=<value>\n", where the length counts its own digits too.
    static std::string pax_record(const std::string& key, const std::string& value) {
        const std::size_t rest = 1 + key.size() + 1 + value.size() + 1;
        std::size_t length = rest + 1;
        while (std::to_string(length).size() + rest != length) length = std::to_string(length).size() + rest;
        return std::to_string(length) + " " + key + "=" + value + "\n";
    }

    static void octal(char* field, std::size_t width, std::size_t value) {
        std::snprintf(field, width, "%0*zo", static_cast<int>(width - 1), value);
    }

    void add_header(const std::string& name, std::size_t size, char type) {
        char header[BLOCK] = {};
        name.copy(header, 99);
        octal(header + 100, 8, 0644);
        octal(header + 108, 8, 0);
        octal(header + 116, 8, 0);
        octal(header + 124, 12, size);
        octal(header + 136, 12, 0);
        header[156] = type;
        std::string("ustar").copy(header + 257, 5);
        header[263] = header[264] = '0';
        // The checksum is taken with its own field as spaces.
        std::fill(header + 148, header + 156, ' ');
        unsigned sum = 0;
        for (unsigned char c : header) sum += c;
        std::snprintf(header + 148, 8, "%06o", sum);
        blocks_.append(header, BLOCK);
    }

    void add_data(const std::string& data) {
        blocks_ += data;
        blocks_.append((BLOCK - data.size() % BLOCK) % BLOCK, '\0');
    }

    std::string blocks_;
};

class ArchiveExtractWindows : public ::testing::Test {
protected:
    ~ArchiveExtractWindows() override { set_archive_library_for_testing({}); }

    TempHome home_;
    // Neither name fits a Western code page: every step must keep the wide names.
    fs::path archive_ = home_.path() / L"llama \u4e2d\u6587 r\u00e9sum\u00e9.tar";
    fs::path target_ = home_.path() / L"mod\u00e8les \u4e2d\u6587" / "llama";
};

TEST_F(ArchiveExtractWindows, WithoutLibarchiveNothingIsWrittenAndTheReasonNamesTheArchiveAndTheLibrary) {
    PaxTar().file("bin/llama-server.exe", "server").write(archive_);
    set_archive_library_for_testing({"velno-no-such-archive.dll"});
    try {
        extract_archive(archive_, target_);
        ADD_FAILURE() << "extracted without libarchive";
    } catch (const ArchiveError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Cannot extract " + utf8_file_name(archive_) +
                                    ": libarchive could not be loaded: velno-no-such-archive.dll: ",
                                0),
                  0u)
            << message;
        EXPECT_NE(message.find("(error 126)"), std::string::npos) << "the system's reason is given: " << message;
    }
    EXPECT_FALSE(fs::exists(target_.parent_path()));
}

TEST_F(ArchiveExtractWindows, ExtractsMembersUnderWideNamesIntoAWideFolder) {
    if (const std::string missing = archive_library_missing(); !missing.empty()) GTEST_SKIP() << missing;
    PaxTar()
        .file("bin/llama-server.exe", "server")
        .file("doc/r\u00e9sum\u00e9 \u4e2d\u6587.txt", "notes")
        .write(archive_);
    extract_archive(archive_, target_);
    EXPECT_EQ(read_file(target_ / "bin" / "llama-server.exe"), "server");
    EXPECT_EQ(read_file(target_ / "doc" / L"r\u00e9sum\u00e9 \u4e2d\u6587.txt"), "notes");
}

TEST_F(ArchiveExtractWindows, RefusesMembersThatWouldLeaveTheFolderAndWritesNothing) {
    if (const std::string missing = archive_library_missing(); !missing.empty()) GTEST_SKIP() << missing;
    struct Row {
        const char* member;
        const char* why;
    };
    const std::vector<Row> rows = {
        {"../escape.txt", "steps out of the folder with '..'"},
        {"..\\escape.txt", "steps out of the folder with '..'"},
        {"C:/escape.txt", "has an absolute path"},
        {"\\escape.txt", "has an absolute path"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.member);
        PaxTar().file("ok.txt", "fine").file(row.member, "escaped").write(archive_);
        try {
            extract_archive(archive_, target_);
            ADD_FAILURE() << "extracted";
        } catch (const ArchiveError& e) {
            EXPECT_NE(std::string(e.what()).find(row.why), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(target_ / "ok.txt")) << "a refused archive leaves nothing behind";
        EXPECT_FALSE(fs::exists(target_.parent_path() / "escape.txt"));
    }
}

TEST(HttpClientWindows, WithoutLibcurlARequestFailsWithTheReasonAndTheAddress) {
    set_http_library_for_testing({"velno-no-such-curl.dll"});
    try {
        HttpClient().get("http://user:secret@127.0.0.1:9/v1/models?key=sk-123");
        ADD_FAILURE() << "a request went out without libcurl";
    } catch (const HttpError& e) {
        const std::string message = e.what();
        EXPECT_EQ(e.kind(), HttpError::Kind::Other);
        EXPECT_EQ(message.rfind("GET http://127.0.0.1:9/v1/models failed: libcurl could not be loaded: "
                                "velno-no-such-curl.dll: ",
                                0),
                  0u)
            << message;
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        EXPECT_EQ(message.find("sk-123"), std::string::npos) << message;
    }
    set_http_library_for_testing({});
}

// The local engines answer on this computer: those requests go over Winsock directly
// and need no libcurl. The server reads the whole request (a multipart upload with a
// file, larger than one socket buffer) and answers with what it counted.
TEST(HttpClientWindows, WithoutLibcurlThisComputerIsStillReached) {
    TempHome home;
    const fs::path wav = home.path() / "take.wav";
    const std::string audio(300 * 1024, 'a');
    testing::write_file(wav, audio);

    LoopbackSocket listener = LoopbackSocket::listen(0, 4);
    ASSERT_TRUE(listener);
    std::string request;
    std::thread server([&] {
        LoopbackSocket peer = listener.accept();
        const auto head_end = [&] { return request.find("\r\n\r\n"); };
        std::size_t wanted = std::string::npos;
        while (wanted == std::string::npos || request.size() < wanted) {
            const std::string data = peer.receive(64 * 1024, std::chrono::seconds(10));
            if (data.empty()) break;
            request += data;
            if (wanted == std::string::npos && head_end() != std::string::npos) {
                const auto at = request.find("Content-Length: ");
                wanted = head_end() + 4 + std::stoul(request.substr(at + 16));
            }
        }
        const std::string body = "{\"received\":" + std::to_string(request.size()) + "}";
        peer.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    });

    set_http_library_for_testing({"velno-no-such-curl.dll"});
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.local_port()) + "/inference";
    nlohmann::json reply;
    EXPECT_NO_THROW(reply = HttpClient().post_multipart(
                        url, {{"file", "", wav, "audio.wav", "audio/wav"}, {"response_format", "json", {}, "", ""}}));
    set_http_library_for_testing({});
    server.join();
    EXPECT_EQ(reply.value("received", std::size_t{0}), request.size());
    EXPECT_GT(request.size(), audio.size());
    EXPECT_NE(request.find(audio), std::string::npos) << "the file went out whole";
    EXPECT_NE(request.find("name=\"response_format\""), std::string::npos);
}

}  // namespace
}  // namespace velno
