#include <QGuiApplication>

#include "support/test_main.h"

// Test programs of the engine get a QGuiApplication: no widgets are linked.
int main(int argc, char** argv) { return gizlova::testing::run_all_tests<QGuiApplication>(argc, argv); }
