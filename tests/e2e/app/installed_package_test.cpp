// Velno as the Debian package installs it (scripts/package.sh builds it, scripts/test.sh
// installs it with apt-get and names the installed program in VELNO_INSTALLED_PROGRAM):
// the program started from /usr/bin finds its pictures and translations under
// /usr/share, its windows carry the icon and the class the menu entry names, and the
// package declares the package of every library the program links or opens.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/app/velno_desktop_fixture.h"
#include "support/child_process.h"
#include "support/shared_library.h"

namespace velno::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* APP_ID = "app.velno.Velno";

std::optional<fs::path> installed_program() {
    const char* path = std::getenv("VELNO_INSTALLED_PROGRAM");
    if (!path || !*path) return std::nullopt;
    return fs::path(path);
}

// The share folder beside the installed program's bin folder (/usr/share).
fs::path share_dir(const fs::path& program) { return program.parent_path().parent_path() / "share"; }

// What a shell command prints; the test fails when it does not end with status 0.
std::string command_output(const std::string& command) {
    auto options = ChildProcessOptions::capturing();
    const ChildResult r = run_child("/bin/sh", {"-c", command}, 60s, options);
    EXPECT_FALSE(r.timed_out) << command;
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    return r.output;
}

// The value of `key` in the [Desktop Entry] group of a desktop file.
std::string desktop_entry_value(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return {};
}

// The package names a Depends field lists, alternatives included, versions dropped.
std::set<std::string> depended_packages(const std::string& field) {
    std::set<std::string> names;
    std::string name;
    bool in_name = true, in_version = false;
    for (char c : field + ",") {
        if (c == '(') in_version = true;
        if (c == ')') in_version = false;
        if (in_version) continue;
        if (c == ',' || c == '|') {
            if (!name.empty()) names.insert(name);
            name.clear();
            in_name = true;
        } else if (c == ' ' || c == ':') {
            if (!name.empty()) in_name = false;
        } else if (in_name && c != ')') {
            name += c;
        }
    }
    return names;
}

class InstalledPackage : public VelnoDesktopTest {
protected:
    void SetUp() override {
        const auto program = installed_program();
        if (!program) GTEST_SKIP() << "VELNO_INSTALLED_PROGRAM is not set: scripts/test.sh installs the package first";
        program_ = *program;
        VelnoDesktopTest::SetUp();
    }

    // A 32-bit property of a window as the list of its items.
    std::vector<unsigned long> cardinal_property(Window window, const char* name) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> items;
        if (XGetWindowProperty(x_->get(), window, XInternAtom(x_->get(), name, False), 0, 1 << 20, False,
                               XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            items.assign(values, values + count);
        }
        if (data) XFree(data);
        return items;
    }

    std::string window_class(Window window) {
        XClassHint hint{};
        if (!XGetClassHint(x_->get(), window, &hint)) return {};
        const std::string value = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
        return value;
    }

    fs::path program_;
};

TEST_F(InstalledPackage, StartsFromTheMenuEntryWithItsIconAndInTheSystemsLanguage) {
    const fs::path entry = share_dir(program_) / "applications" / (std::string(APP_ID) + ".desktop");
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_EQ(desktop_entry_value(entry, "Exec"), program_.filename().string());
    const std::string icon = desktop_entry_value(entry, "Icon");
    EXPECT_EQ(icon, APP_ID);
    for (const char* size : {"16x16", "48x48", "256x256"})
        EXPECT_TRUE(fs::exists(share_dir(program_) / "icons/hicolor" / size / "apps" / (icon + ".png"))) << size;
    EXPECT_TRUE(fs::exists(share_dir(program_) / "icons/hicolor/scalable/apps" / (icon + ".svg")));

    // A first start on a French system: no configuration at all in the new home.
    velno_ = std::make_unique<VelnoProcess>(home_.path(), std::vector<std::string>{},
                                            std::map<std::string, std::string>{
                                                {"LANG", "fr_FR.UTF-8"}, {"LC_ALL", ""}, {"LC_CTYPE", ""}},
                                            program_);

    // The picker's title comes from the installed fr.json.
    const Window picker = wait_for_window("Choisissez vos langues", 30s);
    ASSERT_NE(picker, 0u) << "the installed program speaks French\n" << output();
    const Window main = wait_for_window("Velno", 30s);
    ASSERT_NE(main, 0u) << output();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(velno_->process().pid()) + "/exe"), program_)
        << "the launch-at-login entry is written with this path";

    for (const Window window : {main, picker}) {
        // _NET_WM_ICON: width, height, then width × height pixels, for each size.
        const std::vector<unsigned long> icon_data = cardinal_property(window, "_NET_WM_ICON");
        ASSERT_GE(icon_data.size(), 2u) << "the window has no icon: the installed pictures were not found";
        EXPECT_GT(icon_data[0], 0u);
        EXPECT_GE(icon_data.size(), 2 + icon_data[0] * icon_data[1]);
        EXPECT_EQ(window_class(window), desktop_entry_value(entry, "StartupWMClass"))
            << "the desktop pairs the window with the menu entry by its class";
    }
    ::kill(velno_->process().pid(), SIGTERM);
    EXPECT_TRUE(velno_->process().wait_for(20s).has_value());
}

TEST_F(InstalledPackage, DeclaresThePackageOfEveryLibraryItLinksOrOpens) {
    const std::set<std::string> depends =
        depended_packages(command_output("dpkg-query -W -f='${Depends}' velno"));
    ASSERT_FALSE(depends.empty());

    std::vector<std::string> sonames;
    std::istringstream needed(command_output("objdump -p '" + program_.string() + "' | awk '$1 == \"NEEDED\" {print $2}'"));
    for (std::string soname; needed >> soname;) sonames.push_back(soname);
    ASSERT_FALSE(sonames.empty());
    for (const OptionalLibrary library : {OptionalLibrary::Curl, OptionalLibrary::Archive, OptionalLibrary::PortAudio})
        sonames.push_back(library_file_names(library).front());

    // Each library's file as the dynamic loader finds it, and the package holding it.
    const auto package_of_file = [](const std::string& file) {
        // dpkg knows a file under the name its package gave it: /lib/... stays /lib/...
        // even where /lib leads to /usr/lib, but a link made by ldconfig is nobody's.
        const std::string owner = command_output("{ dpkg -S '" + file + "' 2>/dev/null || dpkg -S \"$(readlink -f '" +
                                                 file + "')\"; } | head -n1");
        return owner.substr(0, owner.find_first_of(":"));
    };
    for (const auto& soname : sonames) {
        SCOPED_TRACE(soname);
        const std::string path = command_output("/sbin/ldconfig -p | awk -v s='" + soname +
                                                "' '$1 == s { print $NF; exit }' | tr -d '\\n'");
        ASSERT_FALSE(path.empty()) << "not installed";
        EXPECT_TRUE(depends.count(package_of_file(path))) << "its package is missing from Depends";
    }

    // Qt loads the X11 platform plugin itself: no library check sees it.
    const std::string plugin = command_output(
        "find /usr/lib -path '*qt6/plugins/platforms/libqxcb.so' -print -quit | tr -d '\\n'");
    ASSERT_FALSE(plugin.empty());
    EXPECT_TRUE(depends.count(package_of_file(plugin))) << "the X11 platform plugin's package";
}

}  // namespace
}  // namespace velno::testing
