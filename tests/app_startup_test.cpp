#include "support/app_fixture.h"

namespace gizlova::testing {

TEST_F(AppTest, DeferredStageBuildsTheWindowOnce) {
    EXPECT_TRUE(app->is_built());
    EXPECT_EQ(app->windowTitle(), QStringLiteral("🎭 Gizlova"));
}

}  // namespace gizlova::testing
