// Headers nearly every window test program includes, compiled once for all of them: the engine
// tests' set and the widgets.
#pragma once

#include "support/engine_precompiled.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
