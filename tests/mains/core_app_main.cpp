// main() of the test programs that need no display: a QCoreApplication exists for
// the code that uses Qt's event loop (the credential store).

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
