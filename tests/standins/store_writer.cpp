// Writes the program's stores in a loop through their real code, so a test can kill
// it at any moment and look at what is left on disk and in the keyring.
//
//   store_writer settings <first generation>   SettingsManager::save of config.json
//   store_writer history <first generation>    HistoryManager::add to history.json
//   store_writer keyring <first generation>    SettingsManager::save of an API key
//                                              (the system credential store) and config.json
//
// HOME says where the stores are. Prints "ready <pid>" once set up, then for each
// generation "begin <n>" before the write and "done <n>" once it returned, each line
// written straight to standard output. What generation <n> writes is in
// store_writer_content.h, which the test reads too.
//
//   store_writer serve <command fifo>
//
// The same for many runs without a program start each (a start costs far more than
// a write): reads lines "<settings|history> <first generation> <progress file>" from
// the fifo; for each it forks a writer whose output goes to the progress file, waits
// until that one has been killed, and appends "ended" to the file.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "standins/store_writer_content.h"
#include "store/history.h"
#include "store/settings_manager.h"

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    // Unbuffered: a line printed is a line the test sees, whenever the kill comes.
    for (size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n <= 0) ::_exit(3);
        written += static_cast<size_t>(n);
    }
}

template <typename Write>
[[noreturn]] void loop(long generation, Write write) {
    say("ready " + std::to_string(::getpid()));
    for (;; ++generation) {
        say("begin " + std::to_string(generation));
        if (!write(generation)) {
            say("failed " + std::to_string(generation));
            ::_exit(1);
        }
        say("done " + std::to_string(generation));
    }
}

// Runs the writer of a file store; returns only for an unknown mode.
void write_files(const std::string& mode, long first) {
    using namespace velno;
    using namespace velno::store_writer;
    if (mode == "settings") {
        SettingsManager settings(std::make_shared<MemoryCredentialStore>());
        loop(first, [&](long g) {
            settings.set(MODEL_KEY, model_of(g));
            settings.set(FILLER_KEY, filler_of(g));
            return settings.save();
        });
    }
    if (mode == "history") {
        HistoryManager history;
        // The platform layer (where HOME is) and the local time zone are set up on
        // first use: done before "ready", so the kills fall in the writes.
        HistoryManager::history_file();
        HistoryManager::prune({}, 1);
        loop(first, [&](long g) {
            history.add(original_of(g), corrected_of(g), PROVIDER, ACTION);
            return true;  // add() only logs its failures; the test reads the file
        });
    }
}

int serve(const char* fifo) {
    // Opened for reading and writing, so the fifo never reports its end while the
    // test has not opened it yet.
    FILE* commands = std::fopen(fifo, "r+");
    if (!commands) return 2;
    // What every writer sets up first (the platform layer, the local time zone) is set
    // up once here and inherited.
    velno::HistoryManager::history_file();
    velno::HistoryManager::prune({}, 1);
    char mode[32], progress[4096];
    long first = 0;
    while (std::fscanf(commands, "%31s %ld %4095s", mode, &first, progress) == 3) {
        const pid_t writer = ::fork();
        if (writer < 0) return 1;
        if (writer == 0) {
            const int out = ::open(progress, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
            if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(2);
            write_files(mode, first);
            ::_exit(2);
        }
        int status = 0;
        while (::waitpid(writer, &status, 0) < 0)
            if (errno != EINTR) return 1;
        const int out = ::open(progress, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (out < 0) return 1;
        const std::string line = "ended\n";
        const bool written = ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(out);
        if (!written) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    using namespace velno;
    using namespace velno::store_writer;
    if (mode == "serve") return serve(argv[2]);
    const long first = std::atol(argv[2]);
    write_files(mode, first);
    if (mode == "keyring") {
        QCoreApplication app(argc, argv);  // the credential store's jobs need one
        SettingsManager settings(std::make_shared<KeychainCredentialStore>());
        loop(first, [&](long g) {
            settings.set(SECRET_KEY, secret_of(g));
            settings.set(MODEL_KEY, model_of(g));
            settings.set(FILLER_KEY, filler_of(g));
            return settings.save();
        });
    }
    return 2;
}
