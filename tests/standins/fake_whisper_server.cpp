// Stands in for whisper.cpp's whisper-server in tests: takes its command line
// (-m <model> --host <host> --port <port> --threads <n> -nt), refuses to start
// without a model file, and answers POST /inference with a multipart form as
// whisper-server does for response_format "text": the bare transcript. The form
// must hold response_format=text, no_timestamps=true, a language and the file
// (audio.wav, audio/wav, a 16 kHz mono 16-bit PCM WAV); anything else is a 400.
// See fake_whisper_common.h for the transcript and the log.
//
// Failure modes, from the environment:
//   VELNO_FAKE_WHISPER_SERVER_EXIT=<n>       exit at once with status n
//   VELNO_FAKE_WHISPER_SERVER_SILENT=1       never open the port
//   VELNO_FAKE_WHISPER_SERVER_DELAY_MS=<ms>  wait this long before each answer

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <httplib.h>

#include "fake_whisper_common.h"

using namespace fake_whisper;

namespace {

// Why the form is not the one whisper-server expects, "" when it is.
std::string form_problem(const httplib::Request& req) {
    const auto field = [&](const char* name) { return req.has_file(name) ? req.get_file_value(name).content : ""; };
    if (!req.is_multipart_form_data()) return "not a multipart form";
    if (field("response_format") != "text") return "response_format must be text";
    if (field("no_timestamps") != "true") return "no_timestamps must be true";
    if (field("language").empty()) return "no language";
    if (!req.has_file("file")) return "no file";
    const auto file = req.get_file_value("file");
    if (file.filename != "audio.wav") return "the file is not named audio.wav";
    if (file.content_type != "audio/wav") return "the file is not audio/wav";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    log_record(start_record("whisper-server", argc, argv));

    const std::string model = option(args, "-m");
    std::error_code ec;
    if (model.empty() || !std::filesystem::is_regular_file(model, ec)) {
        std::fprintf(stderr, "fake whisper-server: failed to load model '%s'\n", model.c_str());
        return 1;
    }
    if (const long code = env_number("VELNO_FAKE_WHISPER_SERVER_EXIT", -1); code >= 0) {
        std::fprintf(stderr, "fake whisper-server: exiting with %ld as asked\n", code);
        return static_cast<int>(code);
    }
    if (env_number("VELNO_FAKE_WHISPER_SERVER_SILENT", 0)) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    const long delay_ms = env_number("VELNO_FAKE_WHISPER_SERVER_DELAY_MS", 0);

    httplib::Server server;
    server.Post("/inference", [&](const httplib::Request& req, httplib::Response& res) {
        std::string problem = form_problem(req);
        Recording recording;
        if (problem.empty()) {
            recording = inspect_wav(req.get_file_value("file").content);
            problem = recording.problem;
        }
        log_record({{"program", "whisper-server"},
                    {"event", "inference"},
                    {"pid", static_cast<int>(::getpid())},
                    {"language", req.has_file("language") ? req.get_file_value("language").content : ""},
                    {"problem", problem},
                    {"level", recording.level}});
        if (!problem.empty()) {
            res.status = 400;
            res.set_content("{\"error\":\"" + problem + "\"}", "application/json");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        res.set_content(answer_for(recording.level), "text/plain; charset=utf-8");
    });

    const std::string host = option(args, "--host").empty() ? "127.0.0.1" : option(args, "--host");
    const int port = static_cast<int>(std::strtol(option(args, "--port").c_str(), nullptr, 10));
    if (!server.listen(host, port > 0 ? port : 8080)) {
        std::fprintf(stderr, "fake whisper-server: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    return 0;
}
