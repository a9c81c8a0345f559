// Prints the interface language the Windows back-end reads, for a test that starts
// it under different locale settings.

#include <cstdio>

#include "platform/services.h"

int main() {
    std::printf("%s\n", velno::platform_services()->environment->windows_ui_locale().c_str());
    return 0;
}
