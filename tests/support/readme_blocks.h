#pragma once

// The README's recipes as tests run them: read from the README itself, so that the printed
// recipe and the tested one cannot drift apart.

#include <QString>

namespace gizlova::testing {

// The README's first fenced sh block that holds marker; empty when none does.
QString readme_block(const QString& marker);

}  // namespace gizlova::testing
