#include <QApplication>

#include "support/test_main.h"

// Test programs that open windows get a QApplication.
int main(int argc, char** argv) { return gizlova::testing::run_all_tests<QApplication>(argc, argv); }
